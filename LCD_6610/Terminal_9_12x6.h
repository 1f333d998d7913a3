// The LCD's only font: 6 x 12 pixels, 256 glyphs of code page 437 (letters
// and digits at their ASCII codes, box drawing and shades above 127, 0xB0 a
// light shade, 0xDB a full 5 x 12 block; code 0 and the space empty). Each
// glyph is 12 bytes, one a pixel row from the top, bit 0 the leftmost pixel;
// only bits 0..4 are set, so the sixth column separates characters.
// Generated from a public-domain X11 font by tools/glcd_font/mkfont.py.
#ifndef TERMINAL_9_12X6_H
#define TERMINAL_9_12X6_H

#include <cstdint>

#include "drv_glcd.h"

extern const uint8_t  TextStream[256 * 12];
extern const GlcdFont Terminal_9_12_6;

#endif
