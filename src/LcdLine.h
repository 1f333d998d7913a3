// A line of text on the STM32-P407's LCD, the way the web programs write
// them: window (0, y) to (131, y + 12), cursor home, the text after a form
// feed and one space, then a carriage return. The caller serialises LCD use.
#ifndef LCD_LINE_H
#define LCD_LINE_H

#include <cstdint>

void LCDline(uint32_t y, const char* text);

#endif
