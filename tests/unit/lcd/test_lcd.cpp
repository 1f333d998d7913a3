// The LCD driver over the simulated controllers: the link's word widths,
// pixel pairs, the commands each controller lacks or builds, the text
// terminal's control characters and window checks, the font, and one screen
// drawn alike on both controller types.
//
// The program runs as the kernel's start-up task in virtual time; each test
// case runs in a process of its own (a fresh driver and controller).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SimBoard.h"
#include "Terminal_9_12x6.h"
#include "Tovrin.h"
#include "drv_glcd.h"
#include "glcd_ll_st.h"
#include "stm32f4xx.h"
#include "system_stm32f4xx.h"

namespace {

constexpr int SIZE = 132;
constexpr uint32_t BLACK = 0x0000, WHITE = 0xFFFF, RED = 0xF800;  // RGB565
// The glass holds four bits per colour, so RGB565 red 0xF800 appears as 0xF00.
constexpr uint16_t GLASS_BLACK = 0x000, GLASS_WHITE = 0xFFF, GLASS_RED = 0xF00;
// The ninth bit of a link word: set for a data byte, clear for a command.
constexpr uint16_t DATA = 0x100;

// With no buffer and length 0 the call only reads the link's counters.
uint64_t Clocks() {
  return SIMlcdLink(nullptr, 0).Clocks;
}

uint64_t WordCount() {
  return SIMlcdLink(nullptr, 0).Words;
}

// The words the controller took since a WordCount().
std::vector<uint16_t> WordsSince(uint64_t mark) {
  // The link hands out the latest words, as many as the buffer holds, so WordsSince(WordCount() -
  // 1) is just the last word sent.
  std::vector<uint16_t> words(size_t(WordCount() - mark));
  SIMlcdLink(words.data(), words.size());
  return words;
}

// Rows follow one another from the top: pixel x of glass row y is at y * SIZE + x.
std::vector<uint16_t> Picture() {
  std::vector<uint16_t> glass(SIZE * SIZE);
  SIMlcdPicture(glass.data());
  return glass;
}

// The link and the controller out of reset, without the power-up: the
// command layer uses the Philips table.
void LinkUp() {
  GLCD_SPI_Init(1000000, 9);
  GLCD_LLInit();
  GLCD_SetReset(1);
}

void PowerUp(SimLcdController kind) {
  // The controller has to be chosen before the power-up, which detects its type and picks the
  // command table to suit.
  SIMlcdController(kind);
  GLCD_PowerUpInit(nullptr);
}

// ---- Link -------------------------------------------------------------------

TEST(Link, TransferBeforeSetUpTogglesNothing) {
  // No LinkUp here. Unchanged pin levels alone would miss a pulse that returned to its start, so
  // the clock count is checked too.
  uint32_t clk = GPIOA->ODR, dout = GPIOC->ODR;
  EXPECT_EQ(GLCD_SPI_TranserByte(0x1FF), 0u);
  EXPECT_EQ(GPIOA->ODR, clk);
  EXPECT_EQ(GPIOC->ODR, dout);
  EXPECT_EQ(Clocks(), 0u);
}

struct WidthCase {
  const char* what;
  uint32_t    width;     // set before the transfer (refused ones leave 9)
  uint32_t    accepted;  // GLCD_SPI_SetWordWidth's result
  bool        block;     // through GLCD_SPI_SendBlock, else GLCD_SPI_TranserByte
  uint32_t    clocks;
  std::vector<uint16_t> words;
};

TEST(Link, WordWidths) {
  LinkUp();
  const WidthCase cases[] = {
      {"a data byte: nine bits 1 0010 1100", 9, 1, true, 9, {DATA | 0x2C}},
      {"a command: nine bits 0 0010 1100", 9, 1, false, 9, {0x2C}},
      {"width 7 refused, 9 kept", 7, 0, false, 9, {0x2C}},
      {"width 16 refused, 9 kept", 16, 0, false, 9, {0x2C}},
      {"width 8: eight clocks, no whole word", 8, 1, false, 8, {}},
  };
  for (const WidthCase& c : cases) {
    // Puts back a known width, since a refused width leaves the previous one in force.
    GLCD_SPI_SetWordWidth(9);
    EXPECT_EQ(GLCD_SPI_SetWordWidth(c.width), c.accepted) << c.what;
    uint64_t clocks = Clocks(), mark = WordCount();
    // 0x2C is 0010 1100. SendBlock puts a 1 in front of it (0x12C), TranserByte sends the value as
    // it is, with a 0 in front (0x02C).
    uint8_t byte = 0x2C;
    GLCD_SPI_ChipSelect(1);
    if (c.block) {
      GLCD_SPI_SendBlock(&byte, 1);
    } else {
      GLCD_SPI_TranserByte(byte);
    }
    GLCD_SPI_ChipSelect(0);  // drops a partial word
    EXPECT_EQ(Clocks() - clocks, c.clocks) << c.what;
    EXPECT_EQ(WordsSince(mark), c.words) << c.what;
  }
}

TEST(Link, SetUpKeepsThePortsOtherPins) {
  // The console's transmit pin on port C, set up before the LCD.
  GPIO_PinAFConfig(GPIOC, 6, GPIO_AF_USART6);
  GPIO_InitTypeDef tx = {GPIO_Pin_6, GPIO_Mode_AF, GPIO_Speed_50MHz, GPIO_OType_PP, GPIO_PuPd_UP};
  GPIO_Init(GPIOC, &tx);
  // Taken after the console's set-up and before the LCD's, so the comparison shows only what
  // LinkUp changed.
  uint32_t moder = GPIOC->MODER, afr = GPIOC->AFR[0];
  LinkUp();
  // MODER has two bits per pin, so pin 6 is at bits 12 and 13. AFR[0] has four per pin, which puts
  // it at bits 24 to 27.
  EXPECT_EQ(GPIOC->MODER & (3u << 12), moder & (3u << 12)) << "PC6 still an alternate function";
  EXPECT_EQ(GPIOC->AFR[0] & (0xFu << 24), afr & (0xFu << 24)) << "PC6 still USART6's";
}

// In virtual time, with the callers' counts: at least n x 100 us, and not
// much more.
TEST(Link, DelayUnitLastsItsNominalTime) {
  for (uint32_t n : {0u, 1u, 500u, 1200u, 3000u}) {
    uint64_t start = SIMvirtualCycles();
    DelayResolution100us(n);
    // Multiplying before dividing keeps the fraction of a microsecond from being lost early; the
    // 64-bit cycle count leaves room for it.
    uint64_t us = (SIMvirtualCycles() - start) * 1000000 / SystemCoreClock;
    EXPECT_GE(us, n * 100u) << n;
    // Two percent and 5 us of slack: n = 500 may take from 50000 to 51005 us, and n = 0 at most 5
    // us.
    EXPECT_LE(us, n * 102u + 5) << n;
  }
}

TEST(Link, BacklightLevels) {
  LinkUp();
  uint32_t period = 0;
  EXPECT_EQ(SIMbacklight(&period), 0u) << "dark after set-up";
  EXPECT_EQ(period, 256u);
  // Each pair is the level asked for and the on-time out of 256. Level 255 still leaves one dark
  // step per period; a level above it, such as 300, is held to 256 and is fully on.
  const uint32_t levels[][2] = {{0, 0}, {128, 128}, {255, 255}, {300, 256}};
  for (const auto& l : levels) {
    GLCD_Backlight(l[0]);
    EXPECT_EQ(SIMbacklight(&period), l[1]) << "level " << l[0];
  }
}

// ---- Command layer ----------------------------------------------------------------

struct PairCase {
  // Two RGB565 pixels and the three bytes they are sent as, each colour cut to its upper four
  // bits.
  uint16_t first, second;
  uint8_t  bytes[3];
};

// Red 0xF800 becomes F00 and blue 0x001F becomes 00F, together F0 00 0F. In 0x0FFF the red field
// is 00001, whose upper four bits are 0, so the pixel becomes 0FF and a pair of them 0F F0 FF.
TEST(Commands, PixelPairs) {
  LinkUp();
  const PairCase cases[] = {
      {0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF}},
      {0xF800, 0x001F, {0xF0, 0x00, 0x0F}},
      {0x07E0, 0xF800, {0x0F, 0x0F, 0x00}},
      {0x0FFF, 0x0FFF, {0x0F, 0xF0, 0xFF}},
  };
  for (const PairCase& c : cases) {
    // The driver takes each pixel with its low byte first.
    uint8_t px[4] = {uint8_t(c.first), uint8_t(c.first >> 8), uint8_t(c.second), uint8_t(c.second >> 8)};
    uint64_t mark = WordCount();
    GLCD_SendCmd(GLCD_RAM_WRITE, px, 4);
    // Ends the memory write. Without it the next case's pixels would continue this one and its
    // opcode 0x2C would not be sent again.
    GLCD_SendCmd(GLCD_NOP, nullptr, 0);
    std::vector<uint16_t> want = {0x2C, uint16_t(DATA | c.bytes[0]), uint16_t(DATA | c.bytes[1]),
                                  uint16_t(DATA | c.bytes[2]), 0x00};
    EXPECT_EQ(WordsSince(mark), want) << std::hex << c.first << " " << c.second;
  }
}

TEST(Commands, PairStraddlesCallsAndOddSizes) {
  LinkUp();
  uint8_t white[2] = {0xFF, 0xFF};
  // The mark stays put through most of the test, so each check sees all words since the start, and
  // an equal list means that the last call sent nothing.
  uint64_t mark = WordCount();
  GLCD_SendCmd(GLCD_RAM_WRITE, white, 1);
  EXPECT_EQ(WordsSince(mark), std::vector<uint16_t>{0x2C}) << "size 1: the opcode, no pixel";
  GLCD_SendCmd(GLCD_RAM_WRITE, white, 2);
  EXPECT_EQ(WordsSince(mark), std::vector<uint16_t>{0x2C}) << "a first pixel waits for its pair";
  GLCD_SendCmd(GLCD_RAM_WRITE, white, 2);
  EXPECT_EQ(WordsSince(mark), (std::vector<uint16_t>{0x2C, DATA | 0xFF, DATA | 0xFF, DATA | 0xFF}))
      << "the second pixel sends the pair, without a new opcode";
  GLCD_SendCmd(GLCD_RAM_WRITE, white, 2);
  GLCD_SendCmd(GLCD_NOP, nullptr, 0);
  EXPECT_EQ(WordsSince(mark).back(), 0x00) << "a pending odd pixel never reaches the controller";
  // The opcode, three bytes for the one full pair and the NOP; the third pixel is dropped.
  EXPECT_EQ(WordsSince(mark).size(), 5u);
}

TEST(Commands, PhilipsDetectedAndItsMissingCommands) {
  PowerUp(SIM_LCD_PHILIPS);
  EXPECT_EQ(WordsSince(WordCount() - 1), std::vector<uint16_t>{0x29}) << "Philips display on";
  uint64_t mark = WordCount();
  // Returns 2 for a command this controller does not have.
  EXPECT_EQ(GLCD_SendCmd(GLCD_OSC_ON, nullptr, 0), 2u);
  EXPECT_EQ(WordCount(), mark) << "nothing sent";
  uint8_t b[3] = {0x00, 0x01, 0x00};
  // The size passed is 0, yet parameters go out: the command is built from two Philips commands,
  // each with one data byte.
  EXPECT_EQ(GLCD_SendCmd(GLCD_DATA_CONTROL, b, 0), 0u);
  EXPECT_EQ(WordsSince(mark), (std::vector<uint16_t>{0x36, DATA | 0x00, 0x3A, DATA | 0x03}))
      << "memory access control and 12-bit pixels";
}

TEST(Commands, EpsonDetectedAndItsComposites) {
  PowerUp(SIM_LCD_EPSON);
  EXPECT_EQ(WordsSince(WordCount() - 1), std::vector<uint16_t>{0xAF}) << "Epson display on";
  uint64_t mark = WordCount();
  // The Epson controller is the one without this command, and the answer is again 2.
  EXPECT_EQ(GLCD_SendCmd(GLCD_BOOSTER_ON, nullptr, 0), 2u);
  EXPECT_EQ(WordCount(), mark) << "nothing sent";

  uint8_t b[3] = {0x00, 0x01, 0x00};
  // The three parameters are translated in place before sending, so the caller's buffer must be
  // writable and hold three bytes.
  GLCD_SendCmd(GLCD_DATA_CONTROL, b, 0);
  EXPECT_EQ(WordsSince(mark), (std::vector<uint16_t>{0xBC, DATA | 0x02, DATA | 0x01, DATA | 0x02}));
  EXPECT_EQ(std::vector<uint8_t>(b, b + 3), (std::vector<uint8_t>{0x02, 0x01, 0x02})) << "left in the buffer";

  // The contrast takes one byte and sends two (volume and the last
  // resistance ratio); the caller's one-byte buffer is not written.
  uint8_t volume[2] = {0x30, 0xEE};
  mark = WordCount();
  GLCD_SendCmd(GLCD_CONTRAST, volume, 0);
  EXPECT_EQ(WordsSince(mark), (std::vector<uint16_t>{0x81, DATA | 0x30, DATA | 0x00}));
  EXPECT_EQ(volume[1], 0xEE);
}

// ---- Text terminal ------------------------------------------------------------------

// Classifies cell row 0 of a window whose top pixel row is yTop and that is
// rows high: per cell "r" untouched (red), "." blank (white), "G" with
// glyph pixels (black), "?" anything else.
std::string Cells(uint32_t yTop, uint32_t rows) {
  std::vector<uint16_t> glass = Picture();
  std::string out;
  // 22 cells of 6 pixels fill the 132 pixels of a row.
  for (int cell = 0; cell < 22; ++cell) {
    bool red = true, white = true, black = false;
    // A window lower than a cell shows only part of it; in a higher one the rows below cell row 0
    // are left out.
    for (uint32_t r = 0; r < std::min(rows, 12u); ++r) {
      for (int x = cell * 6; x < cell * 6 + 6; ++x) {
        // The driver's row 0 is row 2 of the glass, hence the 2 added wherever a screen row is
        // looked up in the picture.
        uint16_t px = glass[(yTop + 2 + r) * SIZE + x];
        red = red && px == GLASS_RED;
        white = white && px == GLASS_WHITE;
        black = black || px == GLASS_BLACK;
      }
    }
    // Uniform cells are settled first. Black counts next, even beside red, so "?" remains for a
    // mix without black.
    out += red ? 'r' : white ? '.' : black ? 'G' : '?';
  }
  return out;
}

struct Cursor {
  uint32_t column, row;
  bool operator==(const Cursor&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Cursor& c) {
  return os << "(" << c.column << ", " << c.row << ")";
}

// The cursor, as the cell rectangle of a full-width window starting at
// pixel row yTop shows it.
Cursor CursorIn(uint32_t yTop) {
  // The result of GLCD_TextCalcWindow is ignored on purpose: a cursor beyond the right edge still
  // has to be read, as in the case ending at column 30, where xl is 180.
  uint32_t xl = 0, xr, yu = yTop, yd, w, h;
  GLCD_TextCalcWindow(&xl, &xr, &yu, &yd, &w, &h);
  return {xl / 6, (yu - yTop) / 12};
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    PowerUp(SIM_LCD_EPSON);
    // The power-up comes first, because drawing needs a controller that is running.
    Redden();
  }

  // The top rows red, so that untouched cells show.
  static void Redden() {
    // The form feed fills the window with the font's background colour, so red is set as
    // background for this one call and white is put back afterwards. The window stays at rows 0 to
    // 31, and each test sets its own.
    GLCD_SetFont(&Terminal_9_12_6, BLACK, RED);
    GLCD_SetWindow(0, 0, 131, 31);
    GLCD_print("\f");
    GLCD_SetFont(&Terminal_9_12_6, BLACK, WHITE);
  }
};

struct TermCase {
  const char* what;
  // 15 gives 13 pixel rows, one full cell row and a single pixel row of the next; 14 gives exactly
  // one cell row.
  uint32_t    yDown;  // window (0, 3, 131, yDown)
  Cursor      from;
  const char* text;
  const char* cells;  // cell row 0 afterwards
  Cursor      to;
};

// The expected cells show what each character painted and what it left alone, the cursor where it
// went. Tabs stop at multiples of 8, so columns 4 and 5 both move to 8. Characters beyond the
// right edge are not drawn but still move the cursor, there being no line wrap: 30 of them end at
// column 30.
TEST_F(Terminal, ControlCharactersAndClipping) {
  const TermCase cases[] = {
      {"backspace at column 0", 15, {0, 0}, "\b", "rrrrrrrrrrrrrrrrrrrrrr", {0, 0}},
      {"backspace at column 3 blanks cell 2", 15, {3, 0}, "\b", "rr.rrrrrrrrrrrrrrrrrrr", {2, 0}},
      {"tab at column 4 blanks 4..7", 15, {4, 0}, "\t", "rrrr....rrrrrrrrrrrrrr", {8, 0}},
      {"tab at column 5 blanks 5..7", 15, {5, 0}, "\t", "rrrrr...rrrrrrrrrrrrrr", {8, 0}},
      {"carriage return blanks to the right edge", 15, {3, 0}, "\r", "rrr...................", {0, 0}},
      {"form feed clears the window", 15, {5, 1}, "\f", "......................", {0, 0}},
      {"line feed: next row, same column", 15, {5, 0}, "\n", "rrrrrrrrrrrrrrrrrrrrrr", {5, 1}},
      {"bell: nothing", 15, {5, 0}, "\a", "rrrrrrrrrrrrrrrrrrrrrr", {5, 0}},
      {"code 11 is a glyph", 15, {0, 0}, "\v", "Grrrrrrrrrrrrrrrrrrrrr", {1, 0}},
      {"the line idiom", 15, {0, 0}, "\f abc\r", ".GGG..................", {0, 0}},
      {"30 characters: 22 cells drawn", 15, {0, 0}, "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", "GGGGGGGGGGGGGGGGGGGGGG", {30, 0}},
      {"12-row window: row 1 not drawn, column advances", 14, {0, 1}, "ab", "rrrrrrrrrrrrrrrrrrrrrr", {2, 1}},
  };
  for (const TermCase& c : cases) {
    // Removes what the previous case drew; otherwise its cells would be taken for this one's.
    Redden();
    GLCD_SetWindow(0, 3, 131, c.yDown);
    GLCD_TextSetPos(c.from.column, c.from.row);
    EXPECT_EQ(GLCD_print("%s", c.text), 0) << c.what;
    EXPECT_EQ(Cells(3, c.yDown - 3 + 1), c.cells) << c.what;
    EXPECT_EQ(CursorIn(3), c.to) << c.what;
  }
}

// A cell is 12 rows high and the window 13, so the glyphs and blanks alone would leave row 15 red.
// The form feed has to clear it.
TEST_F(Terminal, LineIdiomClearsAllThirteenRows) {
  GLCD_SetWindow(0, 3, 131, 15);
  GLCD_TextSetPos(0, 0);
  GLCD_print("\f %s\r", "abc");
  std::vector<uint16_t> glass = Picture();
  for (int y = 3; y <= 15; ++y) {
    for (int x = 0; x < SIZE; ++x) {
      uint16_t px = glass[(y + 2) * SIZE + x];
      ASSERT_TRUE(px == GLASS_WHITE || px == GLASS_BLACK) << "pixel " << x << ", row " << y;
    }
  }
  EXPECT_EQ(glass[(16 + 2) * SIZE], GLASS_RED) << "row 16 lies outside the window";
}

struct CellCase {
  Cursor   at;
  uint32_t xRight;  // window (0, 3, xRight, 15)
  // The value returned: 1 if at least part of the cell lies in the window, 0 if none does.
  uint32_t inside;
  uint32_t xl, xr, yu, yd, w, h;
};

// Column 21 starts at pixel 126, so a right edge of 130 leaves 5 of its 6 columns. Row 1 starts at
// 3 + 12 = 15, which is the window's last row, so its height is 1.
TEST_F(Terminal, CellRectangleClippedToTheWindow) {
  const CellCase cases[] = {
      {{0, 0}, 131, 1, 0, 5, 3, 14, 6, 12},
      {{21, 0}, 131, 1, 126, 131, 3, 14, 6, 12},
      {{21, 0}, 130, 1, 126, 130, 3, 14, 5, 12},  // narrower by the excess
      {{0, 1}, 131, 1, 0, 5, 15, 15, 6, 1},       // one row left
  };
  for (const CellCase& c : cases) {
    GLCD_SetWindow(0, 3, c.xRight, 15);
    GLCD_TextSetPos(c.at.column, c.at.row);
    uint32_t xl, xr, yu, yd, w, h;
    EXPECT_EQ(GLCD_TextCalcWindow(&xl, &xr, &yu, &yd, &w, &h), c.inside);
    EXPECT_EQ((std::vector<uint32_t>{xl, xr, yu, yd, w, h}), (std::vector<uint32_t>{c.xl, c.xr, c.yu, c.yd, c.w, c.h}))
        << "cell " << c.at;
  }
  // Column 22 starts at pixel 132, past 131, and row 2 at 3 + 24 = 27, past 15. Only the return
  // value is checked for these.
  const Cursor outside[] = {{22, 0}, {0, 2}};  // starts right of, below the window
  for (const Cursor& at : outside) {
    GLCD_SetWindow(0, 3, 131, 15);
    GLCD_TextSetPos(at.column, at.row);
    uint32_t xl, xr, yu, yd, w, h;
    EXPECT_EQ(GLCD_TextCalcWindow(&xl, &xr, &yu, &yd, &w, &h), 0u) << "cell " << at;
  }
}

TEST(TerminalDeathTest, WindowOffTheScreenOrOutOfOrderStops) {
  // This style starts the program anew for each death instead of forking it in the middle of a
  // run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(GLCD_SetWindow(0, 0, 132, 131), "X_Right < GLCD_HORIZONTAL_SIZE");
  EXPECT_DEATH(GLCD_SetWindow(0, 0, 131, 132), "Y_Down < GLCD_VERTICAL_SIZE");
  // Equal edges are refused as well, so the smallest window is two pixels wide and two high.
  EXPECT_DEATH(GLCD_SetWindow(5, 0, 5, 131), "X_Left < X_Right");
  EXPECT_DEATH(GLCD_SetWindow(0, 7, 131, 7), "Y_Up < Y_Down");
}

TEST(TerminalNoFont, PrintsNothing) {
  // Brings up the link without choosing a font, which is the state under test.
  LinkUp();
  uint64_t mark = WordCount();
  EXPECT_EQ(GLCD_print("abc"), -1);
  EXPECT_EQ(GLCD_putchar('a'), -1);
  EXPECT_EQ(WordCount(), mark);
}

TEST_F(Terminal, LongTextIsCutNotOverrun) {
  GLCD_SetWindow(0, 3, 131, 15);
  GLCD_TextSetPos(0, 0);
  std::string text(400, 'x');
  EXPECT_EQ(GLCD_print("%s", text.c_str()), 0);
  // The cursor advances past the edge for each printed character, so its column counts them.
  EXPECT_EQ(CursorIn(3).column, uint32_t(GLCD_PRINT_MAX)) << "the first 259 characters printed";
}

TEST_F(Terminal, CodesAbove127AreGlyphsNotNegativeIndexes) {
  GLCD_SetWindow(0, 3, 131, 15);
  GLCD_TextSetPos(0, 0);
  // As a signed char 0xDB is -37; used directly as an index it would reach in front of the font
  // table.
  EXPECT_EQ(GLCD_print("%c", static_cast<char>(0xDB)), 0);  // a negative char on this host
  std::vector<uint16_t> glass = Picture();
  for (int y = 0; y < 12; ++y) {
    // The block fills columns 0 to 4, and column 5 is the gap between characters. Glass row 5 is
    // the window's top row 3 plus the offset of 2.
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(glass[(5 + y) * SIZE + x], x < 5 ? GLASS_BLACK : GLASS_WHITE) << "full block at " << x << ", " << y;
  }
  EXPECT_EQ(GLCD_putchar(0xDB), 0xDB);
  // Unlike print, putchar takes an int and does not fold -37 back to 0xDB.
  EXPECT_EQ(GLCD_putchar(-37), 0) << "outside the font: glyph 0";
}

// ---- Font --------------------------------------------------------------------------

int SetBits(int code) {
  int n = 0;
  // A glyph is 12 bytes, one per pixel row, starting at code * 12.
  for (int r = 0; r < 12; ++r) n += __builtin_popcount(TextStream[code * 12 + r]);
  return n;
}

TEST(Font, CodeRules) {
  EXPECT_EQ(Terminal_9_12_6.CharWidth, 6u);
  EXPECT_EQ(Terminal_9_12_6.CharHeight, 12u);
  EXPECT_STREQ(Terminal_9_12_6.FontName, "Terminal 9 (12x6)");
  // 3072 bytes are 256 glyphs of 12. Bit 5 and above must be clear, so that neighbouring
  // characters do not touch.
  for (int i = 0; i < 3072; ++i) ASSERT_EQ(TextStream[i] & ~0x1F, 0) << "only columns 0..4, byte " << i;
  EXPECT_EQ(SetBits(0), 0);
  EXPECT_EQ(SetBits(' '), 0);
  EXPECT_EQ(SetBits(0xDB), 60) << "full 5 x 12 block";
  // The bounds are loose, since the shade's exact pattern does not matter: more than a tenth and
  // less than half of the block's 60 pixels.
  EXPECT_GT(SetBits(0xB0), 6) << "light shade";
  EXPECT_LT(SetBits(0xB0), 30) << "light shade";
  // The "A" of misc-fixed 6x12, rows 2..10.
  const uint8_t a[] = {0x00, 0x00, 0x00, 0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11, 0x00, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(TextStream + 'A' * 12, TextStream + 'A' * 12 + 12), std::vector<uint8_t>(a, a + 12));
  for (int c = '!'; c <= '~'; ++c) EXPECT_GT(SetBits(c), 0) << "printable ASCII " << char(c);
}

// ---- Both controllers ------------------------------------------------------------------

std::string DrawAndSave(SimLcdController kind, const char* path) {
  PowerUp(kind);
  GLCD_SetFont(&Terminal_9_12_6, 0x000, 0xFFF);
  GLCD_SetWindow(0, 0, 131, 131);
  GLCD_TextSetPos(0, 0);
  // Clears the whole screen, including the rows that the text lines do not cover, so that nothing
  // from an earlier picture remains.
  GLCD_print("\f \r");
  for (uint32_t line = 0; line < 10; ++line) {
    // The windows are 13 rows high but 12 apart, so each shares its last row with the next one's
    // first. The last ends at row 123.
    GLCD_SetWindow(0, 3 + 12 * line, 131, 15 + 12 * line);
    GLCD_TextSetPos(0, 0);
    char text[23];
    for (int i = 0; i < 22; ++i) text[i] = char(1 + line * 22 + i);
    text[22] = '\0';
    // Passed as an argument and not as the format, because the codes include '%'.
    GLCD_print("%s", text);
  }
  EXPECT_TRUE(SIMlcdSave(path));
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Controllers, OneScreenOnBothGivesTheSamePicture) {
  char dir[] = "/tmp/lcd_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string philips = DrawAndSave(SIM_LCD_PHILIPS, (std::string(dir) + "/philips.png").c_str());
  // The second power-up in the same process has to detect the new controller and replace the
  // command table of the first.
  std::string epson   = DrawAndSave(SIM_LCD_EPSON, (std::string(dir) + "/epson.png").c_str());
  EXPECT_EQ(philips.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_GT(philips.size(), 132u * 132 * 3);
  // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
  EXPECT_TRUE(philips == epson) << "the two PNG files differ";
  std::vector<uint16_t> glass = Picture();
  // Pixel 131 is the gap column of cell 21, so it shows background. Read as RGB565, 0x0FFF has a
  // red field of 1, which is lost when cut to four bits, with green and blue full: 0x0FF.
  EXPECT_EQ(glass[(5 + 2) * SIZE + 131], 0x0FF) << "the background 0xFFF shows cyan";
  EXPECT_NE(std::count(glass.begin(), glass.end(), uint16_t(0x000)), 0) << "text drawn";
  // The files go first, since rmdir removes only an empty directory.
  remove((std::string(dir) + "/philips.png").c_str());
  remove((std::string(dir) + "/epson.png").c_str());
  rmdir(dir);
}

}  // namespace
