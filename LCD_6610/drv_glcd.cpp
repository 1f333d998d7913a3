// The LCD driver: command layer, power-up and text terminal (guide in
// drv_glcd.h).
//
// The window check stops the program through the C library's assertion in
// every build, release images included.
#undef NDEBUG
#include "drv_glcd.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>

#include "glcd_ll_st.h"

namespace {

constexpr GlcdCmdDescr Cmd(int32_t opcode, int32_t count = 0) {
  return {opcode, 0, 0, count};
}
constexpr GlcdCmdDescr ReadCmd(int32_t opcode, int32_t count, uint32_t dummy = 0) {
  return {opcode, 1, dummy, count};
}
constexpr GlcdCmdDescr NONE = Cmd(-1);
constexpr int32_t CALLER_SIZE = -1;

}  // namespace

// Composite rows only need an opcode other than -1: the code builds them.
const GlcdCmdDescr GLCD_Cmd_Iss0[GLCD_CMD_COUNT] = {
    Cmd(0x00), Cmd(0x10), Cmd(0x11), Cmd(0x13), Cmd(0x20), Cmd(0x21), Cmd(0x28), Cmd(0x29),
    Cmd(0x2A, 2), Cmd(0x2B, 2), Cmd(0x2C, CALLER_SIZE), Cmd(0x2D, 20), Cmd(0x37, 1), Cmd(0x38), Cmd(0x39),
    ReadCmd(0xDA, 1), ReadCmd(0xDB, 1), ReadCmd(0xDC, 1),
    Cmd(0xB4, 4), Cmd(0xB5, 4), Cmd(0xB6, 4), Cmd(0xB8, 1), ReadCmd(0xB7, 1), Cmd(0xD1), Cmd(0xD0),
    Cmd(0xD4, 1), ReadCmd(0xD5, 1),
    Cmd(0x00),     // GLCD_PARTIAL_IN: composite
    Cmd(0x33, 3),  // GLCD_SCROLL_AREA
    Cmd(0x00),     // GLCD_DATA_CONTROL: composite
    Cmd(0x25, 1),  // GLCD_CONTRAST
    NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE,  // 31..40: Epson only
    Cmd(0xB0), Cmd(0xB1), ReadCmd(0x09, 4, 1), Cmd(0x01), ReadCmd(0x04, 3, 1), Cmd(0x30, 2), Cmd(0x12),
    Cmd(0x36, 1), Cmd(0x3A, 1), Cmd(0x22), Cmd(0x23), Cmd(0x02), Cmd(0x03),
};

const GlcdCmdDescr GLCD_Cmd_Iss1[GLCD_CMD_COUNT] = {
    Cmd(0x25), Cmd(0x95), Cmd(0x94), Cmd(0xA9), Cmd(0xA6), Cmd(0xA7), Cmd(0xAE), Cmd(0xAF),
    Cmd(0x15, 2), Cmd(0x75, 2), Cmd(0x5C, CALLER_SIZE), Cmd(0xCE, 20), Cmd(0xAB, 1), Cmd(0x38), Cmd(0x39),
    ReadCmd(0xDA, 1), ReadCmd(0xDB, 1), ReadCmd(0xDC, 1),
    Cmd(0xB4, 4), Cmd(0xB5, 4), Cmd(0xB6, 4), Cmd(0xB8, 1), ReadCmd(0xB7, 1), Cmd(0xCD), Cmd(0xCC),
    Cmd(0x7C, 1), ReadCmd(0x7D, 1),
    Cmd(0xA8, 2),  // GLCD_PARTIAL_IN
    Cmd(0xAA, 4),  // GLCD_SCROLL_AREA: composite
    Cmd(0xBC, 3),  // GLCD_DATA_CONTROL: adjusted, then sent
    Cmd(0x00, 1),  // GLCD_CONTRAST: composite
    Cmd(0xD1), Cmd(0xD2), Cmd(0xE0), Cmd(0xEE), Cmd(0xD6), Cmd(0xD7), Cmd(0xAA, 4), Cmd(0xCA, 3),
    Cmd(0x20, 1), Cmd(0x81, 2),
    NONE, NONE, ReadCmd(-1, 0),  // GLCD_CMD_41, GLCD_CMD_42, GLCD_READ_STATUS
    NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE,  // 44..53: Philips only
};

namespace {

constexpr uint8_t  ISS_PHILIPS = 0;
constexpr uint8_t  ISS_EPSON   = 1;
constexpr uint32_t PIXEL_PENDING = 1u << 31;
constexpr uint32_t PAGE_OFFSET   = 2;  // the panel's pixel row y is page y + 2
constexpr uint32_t PIXELS        = GLCD_HORIZONTAL_SIZE * GLCD_VERTICAL_SIZE;
constexpr uint32_t LINK_HZ       = 1000000;
constexpr uint32_t RESET_WAIT    = 800;
constexpr uint8_t  PIXEL_FORMAT_12BIT = 3;

uint8_t  Glcd_Iss;
uint32_t Write2_DRAM;
uint32_t OddPixel;
uint32_t PixelHold;
uint32_t ResRatio;

const GlcdFont* pCurrFont;
uint32_t TextColour;
uint32_t TextBackgndColour;
uint32_t TextX_Pos;
uint32_t TextY_Pos;
uint32_t XL_Win;
uint32_t YU_Win;
uint32_t XR_Win = GLCD_HORIZONTAL_SIZE - 1;
uint32_t YD_Win = GLCD_VERTICAL_SIZE - 1;
uint32_t TabSize = 4;

// Pixels from RGB565 (low byte first) into 12-bit pairs: R1G1, B1R2, G2B2.
void StreamPixels(const uint8_t* buf, uint32_t pixels) {
  for (uint32_t i = 0; i < pixels; ++i, buf += 2) {
    uint32_t v = buf[0] | uint32_t(buf[1]) << 8;
    uint32_t r = (v >> 12) & 0xFu;
    uint32_t g = (v >> 7) & 0xFu;
    uint32_t b = (v >> 1) & 0xFu;
    if (OddPixel == 0) {
      PixelHold = PIXEL_PENDING | r << 4 | g | b << 12;
    } else {
      PixelHold |= r << 8 | (g << 4 | b) << 16;
      const uint8_t pair[3] = {uint8_t(PixelHold), uint8_t(PixelHold >> 8), uint8_t(PixelHold >> 16)};
      GLCD_SPI_SendBlock(pair, sizeof pair);
      PixelHold = 0;
    }
    OddPixel ^= 1;
  }
}

void Stream(const uint8_t* buf, uint32_t size) {
  StreamPixels(buf, size / 2);
  GLCD_SPI_ChipSelect(0);
}

uint32_t Send(GlcdCmd cmd, uint8_t* buf) {
  return GLCD_SendCmd(cmd, buf, 0);
}

uint32_t Send(GlcdCmd cmd, uint8_t a) {
  uint8_t buf[1] = {a};
  return GLCD_SendCmd(cmd, buf, 0);
}

uint32_t Send(GlcdCmd cmd, uint8_t a, uint8_t b) {
  uint8_t buf[2] = {a, b};
  return GLCD_SendCmd(cmd, buf, 0);
}

uint32_t Send(GlcdCmd cmd, uint8_t a, uint8_t b, uint8_t c) {
  uint8_t buf[3] = {a, b, c};
  return GLCD_SendCmd(cmd, buf, 0);
}

// The Philips memory access control byte of the driver's data control
// bytes: MY MX V ML from b[0] bits 0..3, RGB order from the inverse of b[1]
// bit 0.
uint8_t PhilipsAccess(const uint8_t* buf) {
  uint8_t mac = 0;
  for (unsigned bit = 0; bit < 4; ++bit) mac |= uint8_t(((buf[0] >> bit) & 1u) << (7 - bit));
  if ((buf[1] & 1u) == 0) mac |= 1u << 3;
  return mac;
}

// Composites and adjustments; returns true with *result when the command
// was carried out here.
bool Composite(GlcdCmd cmd, uint8_t* buf, uint32_t* result) {
  if (Glcd_Iss == ISS_PHILIPS) {
    switch (cmd) {
    case GLCD_PARTIAL_IN:
      Send(GLCD_PARTIAL_AREA, buf);
      Send(GLCD_PARTIAL_ON, nullptr);
      *result = 0;
      return true;
    case GLCD_DATA_CONTROL:
      Send(GLCD_MEM_ACCESS_CTRL, PhilipsAccess(buf));
      *result = Send(GLCD_PIXEL_FORMAT, PIXEL_FORMAT_12BIT);
      return true;
    default:
      return false;
    }
  }
  switch (cmd) {
  case GLCD_SCROLL_AREA: {
    // The area scroll command takes a fourth byte, the scroll type.
    uint8_t area[4] = {buf[0], buf[1], buf[2], 0};
    Send(GLCD_AREA_SCROLL_SET, area);
    *result = 0;
    return true;
  }
  case GLCD_CONTRAST:
    *result = Send(GLCD_VOLUME_SET, buf[0], uint8_t(ResRatio));
    return true;
  case GLCD_DATA_CONTROL:
    buf[0] = uint8_t((buf[0] & ~0x08u) ^ 0x02u);
    buf[2] = uint8_t((buf[2] & ~0x07u) | 0x02u);
    return false;
  case GLCD_VOLUME_SET:
    ResRatio = buf[1];
    return false;
  default:
    return false;
  }
}

// ---- Terminal ------------------------------------------------------------

void Pixel(uint32_t colour) {
  uint8_t px[2] = {uint8_t(colour), uint8_t(colour >> 8)};
  GLCD_SendCmd(GLCD_RAM_WRITE, px, sizeof px);
}

void Area(uint32_t xLeft, uint32_t xRight, uint32_t yUp, uint32_t yDown) {
  Send(GLCD_COLUMN_ADDR, uint8_t(xLeft), uint8_t(xRight));
  Send(GLCD_PAGE_ADDR, uint8_t(yUp + PAGE_OFFSET), uint8_t(yDown + PAGE_OFFSET));
}

void Fill(uint32_t xLeft, uint32_t xRight, uint32_t yUp, uint32_t yDown) {
  Area(xLeft, xRight, yUp, yDown);
  for (uint32_t n = (xRight - xLeft + 1) * (yDown - yUp + 1); n != 0; --n) Pixel(TextBackgndColour);
}

// Blanks the cursor's cell; false (nothing drawn) when it starts outside
// the window.
bool BlankCell() {
  uint32_t xl, xr, yu, yd, w, h;
  if (GLCD_TextCalcWindow(&xl, &xr, &yu, &yd, &w, &h) == 0) return false;
  Fill(xl, xr, yu, yd);
  return true;
}

void DrawGlyph(uint32_t glyph) {
  uint32_t xl, xr, yu, yd, w, h;
  if (GLCD_TextCalcWindow(&xl, &xr, &yu, &yd, &w, &h) == 0) return;
  uint32_t rowBytes = (pCurrFont->CharWidth + 7) / 8;
  const uint8_t* bits = pCurrFont->Bitmap + glyph * rowBytes * pCurrFont->CharHeight;
  Area(xl, xr, yu, yd);
  for (uint32_t y = 0; y < h; ++y, bits += rowBytes) {
    for (uint32_t x = 0; x < w; ++x) Pixel((bits[x / 8] >> (x % 8)) & 1u ? TextColour : TextBackgndColour);
  }
}

int PutChar(uint32_t c) {
  switch (c) {
  case '\a':
    return int(c);
  case '\b':
    if (TextX_Pos > 0) {
      --TextX_Pos;
      BlankCell();
    }
    return int(c);
  case '\t':
    for (uint32_t n = TabSize - TextX_Pos % TabSize; n != 0 && BlankCell(); --n) ++TextX_Pos;
    return int(c);
  case '\n':
    ++TextY_Pos;
    return int(c);
  case '\f':
    Fill(XL_Win, XR_Win, YU_Win, YD_Win);
    TextX_Pos = 0;
    TextY_Pos = 0;
    return int(c);
  case '\r':
    while (BlankCell()) ++TextX_Pos;
    TextX_Pos = 0;
    return int(c);
  default: {
    // Unsigned, so that a code outside the font (a negative char among
    // them) can only select glyph 0.
    uint32_t glyph = c - pCurrFont->FirstCode;
    if (c < pCurrFont->FirstCode || c > pCurrFont->LastCode) glyph = 0;
    DrawGlyph(glyph);
    ++TextX_Pos;
    return int(glyph);
  }
  }
}

}  // namespace

uint32_t GLCD_SendCmd(GlcdCmd cmd, uint8_t* buf, uint32_t size) {
  if (Write2_DRAM != 0) {
    GLCD_SPI_ChipSelect(1);
    if (cmd == GLCD_RAM_WRITE) {
      Stream(buf, size);
      return 0;
    }
    // A first pixel still waiting for its pair is dropped: it must not
    // reach the controller as part of the next command.
    Write2_DRAM = 0;
    PixelHold = 0;
    GLCD_SPI_ChipSelect(0);
  }
  const GlcdCmdDescr& d = (Glcd_Iss == ISS_PHILIPS ? GLCD_Cmd_Iss0 : GLCD_Cmd_Iss1)[cmd];
  if (d.Opcode == -1) return 2;
  uint32_t result = 0;
  if (Composite(cmd, buf, &result)) return result;

  uint32_t n = d.ParamCount == CALLER_SIZE ? size : uint32_t(d.ParamCount);
  GLCD_SPI_ChipSelect(1);
  GLCD_SPI_TranserByte(uint32_t(d.Opcode));
  if (cmd == GLCD_RAM_WRITE) {
    OddPixel = 0;
    PixelHold = 0;
    Write2_DRAM = 1;
    Stream(buf, n);
    return 0;
  }
  if (d.Read == 0) {
    GLCD_SPI_SendBlock(buf, n);
  } else {
    if (d.DummyRead != 0 && n > 0) {
      GLCD_SPI_ReceiveBlock(buf++, 1);  // a 9-bit word: the dummy clock, then the first byte
      --n;
    }
    GLCD_SPI_SetWordWidth(8);
    GLCD_SPI_ReceiveBlock(buf, n);
  }
  GLCD_SPI_ChipSelect(0);
  GLCD_SPI_SetWordWidth(9);
  return 0;
}

uint32_t GLCD_PowerUpInit(const uint8_t* picture) {
  GLCD_SPI_Init(LINK_HZ, 9);
  GLCD_LLInit();
  GLCD_Backlight(128);

  GLCD_SetReset(0);
  GLCD_CountDown(RESET_WAIT);
  GLCD_SetReset(1);
  DelayResolution100us(500);

  Glcd_Iss = ISS_PHILIPS;
  uint8_t id[3];
  Send(GLCD_READ_DISPLAY_ID, id);
  if (id[0] != 0xFE || id[2] != 0x03) Glcd_Iss = ISS_EPSON;

  if (Glcd_Iss == ISS_EPSON) {
    Send(GLCD_DISPLAY_CONTROL, 0x00, 0x20, 0x11);
    Send(GLCD_OSC_ON, nullptr);
    Send(GLCD_VOLUME_SET, 0x26, 0x00);
  } else {
    Send(GLCD_CONTRAST, 0x3B);
  }
  Send(GLCD_SLEEP_OUT, nullptr);
  if (Glcd_Iss == ISS_PHILIPS) Send(GLCD_BOOSTER_ON, nullptr);
  Send(GLCD_INVERSION_OFF, nullptr);
  Send(GLCD_IDLE_OFF, nullptr);
  Send(GLCD_DATA_CONTROL, 0x00, 0x01, 0x00);
  Send(GLCD_PAGE_ADDR, 0, GLCD_VERTICAL_SIZE - 1);
  Send(GLCD_COLUMN_ADDR, 0, GLCD_HORIZONTAL_SIZE - 1);

  if (picture == nullptr) {
    // White, then stripes that darken towards blue, repeating every 32
    // pixels.
    for (uint32_t i = 0; i < PIXELS; ++i) Pixel(0xFFFFFFFFu >> (i % 32));
    Send(GLCD_NOP, nullptr);
  } else {
    GLCD_SendCmd(GLCD_RAM_WRITE, const_cast<uint8_t*>(picture), PIXELS * 2);
  }

  if (Glcd_Iss == ISS_EPSON) Send(GLCD_POWER_CONTROL, 0x1F);
  DelayResolution100us(1200);
  Send(GLCD_DISPLAY_ON, nullptr);
  return 0;
}

void GLCD_SetFont(const GlcdFont* font, uint32_t textColour, uint32_t backgroundColour) {
  pCurrFont         = font;
  TextColour        = textColour;
  TextBackgndColour = backgroundColour;
}

void GLCD_SetWindow(uint32_t X_Left, uint32_t Y_Up, uint32_t X_Right, uint32_t Y_Down) {
  assert(X_Right < GLCD_HORIZONTAL_SIZE);
  assert(Y_Down < GLCD_VERTICAL_SIZE);
  assert(X_Left < X_Right);
  assert(Y_Up < Y_Down);
  XL_Win = X_Left;
  YU_Win = Y_Up;
  XR_Win = X_Right;
  YD_Win = Y_Down;
}

void GLCD_TextSetPos(uint32_t column, uint32_t row) {
  TextX_Pos = column;
  TextY_Pos = row;
}

uint32_t GLCD_TextCalcWindow(uint32_t* xLeft, uint32_t* xRight, uint32_t* yUp, uint32_t* yDown,
                             uint32_t* width, uint32_t* height) {
  *width  = pCurrFont->CharWidth;
  *height = pCurrFont->CharHeight;
  *xLeft  = XL_Win + TextX_Pos * *width;
  if (*xLeft > XR_Win) return 0;
  *yUp = YU_Win + TextY_Pos * *height;
  if (*yUp > YD_Win) return 0;
  *xRight = *xLeft + *width - 1;
  if (*xRight > XR_Win) {
    *width -= *xRight - XR_Win;
    *xRight = XR_Win;
  }
  *yDown = *yUp + *height - 1;
  if (*yDown > YD_Win) {
    *height -= *yDown - YD_Win;
    *yDown = YD_Win;
  }
  return 1;
}

int GLCD_putchar(int c) {
  if (pCurrFont == nullptr) return -1;
  int result = PutChar(uint32_t(c));
  Send(GLCD_NOP, nullptr);
  return result;
}

int GLCD_print(const char* format, ...) {
  // Bounded: longer text (posted by a web form, say) is cut, not overrun.
  char text[GLCD_PRINT_MAX + 1];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  for (const char* p = text; *p != '\0'; ++p) {
    if (GLCD_putchar(static_cast<unsigned char>(*p)) == -1) return -1;
  }
  return 0;
}
