// The Discovery's LCD text module, as far as the web programs use it: a
// text colour, the font (its height is the line pitch) and a line of text
// at a pixel row. No display is attached to the board these programs run
// on; the host simulation logs each line written (sim/SimDiscLcdText.cpp).
#ifndef STM32F4_DISCOVERY_LCD_H
#define STM32F4_DISCOVERY_LCD_H

#include <cstdint>

struct sFONT {
  uint16_t Width;
  uint16_t Height;
};

constexpr uint16_t LCD_COLOR_RED = 0xF800;

void   LCD_SetTextColor(uint16_t colour);
sFONT* LCD_GetFont(void);
void   LCD_DisplayStringLine(uint16_t line, const char* text);

// The pixel row of text line n.
inline uint16_t LCD_LINE(int n) { return static_cast<uint16_t>(n * LCD_GetFont()->Height); }

#endif
