// A text line on the STM32-P407's LCD (LcdLine.h).
#include "LcdLine.h"

void LCDline(uint32_t y, const char* text) {
  GLCD_SetWindow(0, y, GLCD_HORIZONTAL_SIZE - 1, y + 12);
  GLCD_TextSetPos(0, 0);
  GLCD_print("\f %s\r", text);
}
