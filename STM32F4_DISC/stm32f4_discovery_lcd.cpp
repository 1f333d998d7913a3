// The Discovery's LCD text module stand-in (stm32f4_discovery_lcd.h).
#include "stm32f4_discovery_lcd.h"

#include <cstdio>

namespace {

sFONT    g_Font   = {16, 24};
uint16_t g_Colour = 0xFFFF;  // white

} // namespace

void LCD_SetTextColor(uint16_t colour) { g_Colour = colour; }

sFONT* LCD_GetFont(void) { return &g_Font; }

void LCD_DisplayStringLine(uint16_t line, const char* text) {
#if defined(TOVRIN_SIM)
  fprintf(stderr, "LCD line %u colour 0x%04X: %s\n", unsigned(line), unsigned(g_Colour), text);
#else
  (void)line;
  (void)text;
#endif
}
