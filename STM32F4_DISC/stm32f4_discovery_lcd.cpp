// The Discovery's LCD text module stand-in (stm32f4_discovery_lcd.h).
#include "stm32f4_discovery_lcd.h"

// Where a line's text is shown, when the environment can show it: no display
// is attached on the board, the host simulation defines it.
extern "C" void LCD_ShowLine(uint16_t line, uint16_t colour, const char* text) __attribute__((weak));

namespace {

sFONT    g_Font   = {16, 24};
uint16_t g_Colour = 0xFFFF;  // white

} // namespace

void LCD_SetTextColor(uint16_t colour) { g_Colour = colour; }

sFONT* LCD_GetFont(void) { return &g_Font; }

void LCD_DisplayStringLine(uint16_t line, const char* text) {
  if (LCD_ShowLine != nullptr) LCD_ShowLine(line, g_Colour, text);
}
