// The STM32-P407's LCD as the demonstration programs use it: started with
// the terminal font, black on white, and written a line of text at a time
// (window (0, y) to (131, y + 12), cursor home, the text after a form feed
// and one space, then a carriage return). The caller serialises LCD use.
#ifndef LCD_LINE_H
#define LCD_LINE_H

#include <cstdint>

#include "Terminal_9_12x6.h"
#include "drv_glcd.h"
#include "glcd_ll_st.h"

// Powers the LCD up, backlight at 128, waits 300 ms for it to settle, sets
// the font and clears the whole screen. Inline: each program calls it once.
inline void LCDstart(void) {
  constexpr uint32_t COLOUR_TEXT       = 0x000;
  constexpr uint32_t COLOUR_BACKGROUND = 0xFFF;
  GLCD_PowerUpInit(nullptr);
  GLCD_Backlight(128);
  DelayResolution100us(3000);
  GLCD_SetFont(&Terminal_9_12_6, COLOUR_TEXT, COLOUR_BACKGROUND);
  GLCD_SetWindow(0, 0, GLCD_HORIZONTAL_SIZE - 1, GLCD_VERTICAL_SIZE - 1);
  GLCD_TextSetPos(0, 0);
  GLCD_print("\f \r");
}

void LCDline(uint32_t y, const char* text);

// The text that blanks a line.
constexpr char LCD_BLANK[] = "                  ";

#endif
