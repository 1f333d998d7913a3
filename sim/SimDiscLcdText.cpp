// The Discovery's LCD text module as the simulation shows it: each line the
// program writes, logged on standard error as
// "LCD line <row> colour 0x<rgb565>: <text>", for tests to read.
#include <cstdint>
#include <cstdio>

extern "C" void LCD_ShowLine(uint16_t line, uint16_t colour, const char* text) {
  fprintf(stderr, "LCD line %u colour 0x%04X: %s\n", unsigned(line), unsigned(colour), text);
}
