// The LCD driver of the STM32-P407: a command layer over the two controllers
// the board's 132 x 132 colour LCD may carry (Philips PCF8833, Epson
// S1D15G00), and a text terminal over it.
//
// Command layer. One set of driver commands (GlcdCmd) is looked up in the
// table of the controller found at power-up (GLCD_Cmd_Iss0 Philips,
// GLCD_Cmd_Iss1 Epson) and sent over the 9-bit link (glcd_ll_st.h): the
// opcode as a command word, its parameters as data words. Where the two
// controllers disagree, a composite builds the command from others. Pixels
// come as RGB565 values stored low byte first; the controllers take 12 bits a
// pixel (the top four bits of each component), two pixels in three bytes:
// R1G1, B1R2, G2B2. A memory write (GLCD_RAM_WRITE) stays open across calls
// until the next other command, which closes it first: a pixel pair may
// straddle calls.
//
// Text terminal. A font, two colours, a window in pixels and a cursor in
// character cells; printed text is drawn cell by cell, clipped to the
// window, with a few control characters (backspace, tab, line feed, form
// feed, carriage return). No wrap, no scroll. The panel's pixel row y is
// controller page y + 2.
//
// Nothing locks: all LCD use must be serialised by the callers (the web
// programs hold G_OSmutex, demo 4 masks interrupts around each line).
#ifndef DRV_GLCD_H
#define DRV_GLCD_H

#include <cstdint>

constexpr uint32_t GLCD_HORIZONTAL_SIZE = 132;
constexpr uint32_t GLCD_VERTICAL_SIZE   = 132;

enum GlcdCmd : int {
  GLCD_NOP = 0,
  GLCD_SLEEP_IN,
  GLCD_SLEEP_OUT,
  GLCD_NORMAL_MODE,
  GLCD_INVERSION_OFF,
  GLCD_INVERSION_ON,
  GLCD_DISPLAY_OFF,
  GLCD_DISPLAY_ON,
  GLCD_COLUMN_ADDR,
  GLCD_PAGE_ADDR,
  GLCD_RAM_WRITE,        // 10
  GLCD_COLOUR_SET,
  GLCD_SCROLL_START,
  GLCD_IDLE_OFF,
  GLCD_IDLE_ON,
  GLCD_READ_ID1,
  GLCD_READ_ID2,
  GLCD_READ_ID3,
  GLCD_CMD_18,
  GLCD_CMD_19,
  GLCD_CMD_20,           // 20
  GLCD_CMD_21,
  GLCD_CMD_22,
  GLCD_CMD_23,
  GLCD_CMD_24,
  GLCD_CMD_25,
  GLCD_CMD_26,
  GLCD_PARTIAL_IN,
  GLCD_SCROLL_AREA,
  GLCD_DATA_CONTROL,
  GLCD_CONTRAST,         // 30
  GLCD_OSC_ON,
  GLCD_OSC_OFF,
  GLCD_RMW_IN,
  GLCD_RMW_OUT,
  GLCD_VOLUME_UP,
  GLCD_VOLUME_DOWN,
  GLCD_AREA_SCROLL_SET,
  GLCD_DISPLAY_CONTROL,
  GLCD_POWER_CONTROL,
  GLCD_VOLUME_SET,       // 40
  GLCD_CMD_41,
  GLCD_CMD_42,
  GLCD_READ_STATUS,
  GLCD_SOFT_RESET,
  GLCD_READ_DISPLAY_ID,
  GLCD_PARTIAL_AREA,
  GLCD_PARTIAL_ON,
  GLCD_MEM_ACCESS_CTRL,
  GLCD_PIXEL_FORMAT,
  GLCD_ALL_PIXELS_OFF,   // 50
  GLCD_ALL_PIXELS_ON,
  GLCD_BOOSTER_OFF,
  GLCD_BOOSTER_ON,
  GLCD_CMD_COUNT
};

// One command of one controller.
struct GlcdCmdDescr {
  int32_t  Opcode;      // -1: the controller lacks the command
  uint8_t  Read;        // the controller answers with data
  uint32_t DummyRead;   // the answer starts with one dummy clock
  int32_t  ParamCount;  // bytes sent or read after the opcode; -1: the caller's size
};

extern const GlcdCmdDescr GLCD_Cmd_Iss0[GLCD_CMD_COUNT];  // Philips PCF8833
extern const GlcdCmdDescr GLCD_Cmd_Iss1[GLCD_CMD_COUNT];  // Epson S1D15G00

// Glyphs: rows of ceil(CharWidth / 8) bytes, top to bottom; pixel column x
// of a row is bit x % 8 of byte x / 8 (the least significant bit leftmost).
struct GlcdFont {
  uint32_t       CharWidth;
  uint32_t       CharHeight;
  uint32_t       FirstCode;
  uint32_t       LastCode;
  const uint8_t* Bitmap;
  const char*    FontName;
};

// Sends command cmd with its parameters from buf (or reads its answer into
// buf); size counts the bytes of GLCD_RAM_WRITE and is ignored by the other
// commands. Returns 0, or 2 when the controller lacks the command (nothing
// is sent then). Composites may change buf: it must be writable and hold
// the bytes the command takes.
uint32_t GLCD_SendCmd(GlcdCmd cmd, uint8_t* buf, uint32_t size);

// Resets and identifies the controller, sets it up, fills the screen with
// picture (17424 RGB565 pixels in memory order) or, given none, a test
// pattern, switches the display on and returns 0.
uint32_t GLCD_PowerUpInit(const uint8_t* picture);

void     GLCD_SetFont(const GlcdFont* font, uint32_t textColour, uint32_t backgroundColour);
// Stops the program with a failed assertion unless the window lies on the
// screen with its edges in order. The cursor stays.
void     GLCD_SetWindow(uint32_t xLeft, uint32_t yUp, uint32_t xRight, uint32_t yDown);
void     GLCD_TextSetPos(uint32_t column, uint32_t row);
// The cursor cell's pixel rectangle clipped to the window; 1 when the cell
// starts inside the window, else 0.
uint32_t GLCD_TextCalcWindow(uint32_t* xLeft, uint32_t* xRight, uint32_t* yUp, uint32_t* yDown,
                             uint32_t* width, uint32_t* height);
// Carries out a control character or draws one glyph and advances the
// cursor. Returns -1 without a font, else the code of a control character
// or the glyph index of a printed one.
int      GLCD_putchar(int c);
// Formats into a buffer of GLCD_PRINT_MAX characters (longer text is cut)
// and prints it character by character. Returns -1 without a font, else 0.
constexpr int GLCD_PRINT_MAX = 259;
int      GLCD_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
