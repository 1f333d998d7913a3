// The STM32-P407's LCD at its link: the controller (a Philips PCF8833 or an
// Epson S1D15G00) takes 9-bit words from the pins the program toggles, keeps
// a 132 x 132 memory of 12-bit pixels and answers the identification read.
// What it does: SimBoard.h.
//
// The link: a word's bits are taken at rising edges of the clock (PA5) from
// the data line (PC3) while chip select (PD6) is low, most significant first;
// chip select going high drops a partial word. Reset (PD3) low holds the
// controller in reset: its settings go back to their reset values, its
// memory stays. While it answers a read, the controller ignores the data
// line and puts the next answer bit on PB4 at each falling clock edge.
//
// Both controllers are wired to the glass so that the driver's set-up shows
// one picture: the Philips shows column c at x = c (x = 131 - c with MX in
// its memory access control byte, rows mirrored by MY, columns filled first
// unless V); the Epson's columns are wired the other way round, so it shows
// column c at x = 131 - c unless its data control's first byte inverts the
// column address (bit 1; bit 0 mirrors the rows, bit 2 fills rows first).
// The picture is the whole memory, page p on row p (display on or off,
// sleep and contrast change nothing in it). Addresses past 131 are
// stepped over: pixels written there are dropped. Pixels are always taken
// as 12 bits, two in three bytes; the colour order and the other pixel
// formats are not modelled.
#include "SimDevice.h"
#include "SimPng.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int PA = 0, PB = 1, PC = 2, PD = 3;
constexpr int CLK_PIN = 5, DOUT_PIN = 3, DIN_PIN = 4, CS_PIN = 6, RST_PIN = 3;
constexpr int SIZE = 132;
constexpr int LAST = SIZE - 1;
constexpr int WORD_BITS = 9;
constexpr uint32_t DATA_BIT = 0x100;

// Opcodes the model acts on.
constexpr uint8_t P_SWRESET = 0x01, P_RDDID = 0x04, P_CASET = 0x2A, P_PASET = 0x2B, P_RAMWR = 0x2C,
                  P_MADCTL = 0x36;
constexpr uint8_t E_CASET = 0x15, E_PASET = 0x75, E_RAMWR = 0x5C, E_DATCTL = 0xBC;
// The Philips identification: a dummy bit, then three bytes.
constexpr uint32_t P_ID = 0xFE8003;
constexpr int P_ID_BITS = 1 + 24;

constexpr uint8_t P_MY = 0x80, P_MX = 0x40, P_V = 0x20;
constexpr uint8_t E_PAGE_INV = 0x01, E_COL_INV = 0x02, E_ROWS_FIRST = 0x04;

struct Controller {
  int      Opcode = -1;     // command whose parameters are coming; -1 none
  int      Params = 0;      // parameter bytes taken
  uint8_t  Param[2] = {};
  int      ColFirst = 0, ColLast = LAST, PageFirst = 0, PageLast = LAST;
  int      Col = 0, Page = 0;  // where the next pixel goes
  bool     Writing = false;    // a memory write is open
  uint8_t  Pair[3] = {};
  int      PairBytes = 0;
  uint8_t  Access = 0;         // Philips MADCTL, Epson DATCTL's first byte
  uint32_t Answer = 0;         // bits of a read answer, the next at AnswerBits - 1
  int      AnswerBits = 0;
};

struct Link {
  bool     Clk = false, Cs = false, Rst = false;
  uint32_t Shift = 0;
  int      Bits = 0;
};

SimLcdController g_Kind = [] {
  const char* kind = getenv("TOVRIN_SIM_LCD");
  if (kind == nullptr || strcmp(kind, "epson") == 0) return SIM_LCD_EPSON;
  if (strcmp(kind, "philips") != 0) BoardBug("TOVRIN_SIM_LCD: philips or epson");
  return SIM_LCD_PHILIPS;
}();
Controller g_Ctl;
Link       g_Link;
uint16_t   g_Glass[SIZE][SIZE];  // [y][x], 0xRGB

constexpr size_t WORD_LOG = 4096;
uint16_t g_Words[WORD_LOG];  // the last words received, a ring
uint64_t g_WordCount;
uint64_t g_Rising;           // rising clock edges while selected

bool Philips() {
  return g_Kind == SIM_LCD_PHILIPS;
}

void Release() {
  SimPinDrive(PB, DIN_PIN, false, false);
  g_Ctl.AnswerBits = 0;
}

void Visible(int col, int page, int* x, int* y) {
  if (Philips()) {
    *x = (g_Ctl.Access & P_MX) ? LAST - col : col;
    *y = (g_Ctl.Access & P_MY) ? LAST - page : page;
  } else {
    *x = (g_Ctl.Access & E_COL_INV) ? col : LAST - col;
    *y = (g_Ctl.Access & E_PAGE_INV) ? LAST - page : page;
  }
}

// One step of a range walk: first again after last.
int Next(int at, int first, int last) {
  return at >= last ? first : at + 1;
}

void Pixel(uint16_t rgb) {
  Controller& c = g_Ctl;
  if (c.Col <= LAST && c.Page <= LAST) {
    int x, y;
    Visible(c.Col, c.Page, &x, &y);
    g_Glass[y][x] = rgb;
  }
  bool rowsFirst = Philips() ? (c.Access & P_V) != 0 : (c.Access & E_ROWS_FIRST) != 0;
  int& inner = rowsFirst ? c.Page : c.Col;
  int& outer = rowsFirst ? c.Col : c.Page;
  bool wrap = inner >= (rowsFirst ? c.PageLast : c.ColLast);
  inner = Next(inner, rowsFirst ? c.PageFirst : c.ColFirst, rowsFirst ? c.PageLast : c.ColLast);
  if (wrap) outer = Next(outer, rowsFirst ? c.ColFirst : c.PageFirst, rowsFirst ? c.ColLast : c.PageLast);
}

void Command(uint8_t op) {
  Controller& c = g_Ctl;
  c.Opcode = op;
  c.Params = 0;
  c.Writing = false;
  c.PairBytes = 0;
  if (op == (Philips() ? P_RAMWR : E_RAMWR)) {
    c.Writing = true;
    c.Col = c.ColFirst;
    c.Page = c.PageFirst;
  } else if (Philips() && op == P_RDDID) {
    c.Answer = P_ID;
    c.AnswerBits = P_ID_BITS;
  } else if (Philips() && op == P_SWRESET) {
    g_Ctl = Controller{};
  }
}

void Data(uint8_t byte) {
  Controller& c = g_Ctl;
  if (c.Writing) {
    c.Pair[c.PairBytes++] = byte;
    if (c.PairBytes == 3) {
      Pixel(uint16_t(c.Pair[0] << 4 | c.Pair[1] >> 4));
      Pixel(uint16_t((c.Pair[1] & 0xF) << 8 | c.Pair[2]));
      c.PairBytes = 0;
    }
    return;
  }
  if (c.Params < 2) c.Param[c.Params] = byte;
  ++c.Params;
  int op = c.Opcode;
  bool columns = op == (Philips() ? P_CASET : E_CASET);
  bool pages = op == (Philips() ? P_PASET : E_PASET);
  if ((columns || pages) && c.Params == 2) {
    (columns ? c.ColFirst : c.PageFirst) = c.Param[0];
    (columns ? c.ColLast : c.PageLast) = c.Param[1];
  } else if (c.Params == 1 && op == (Philips() ? P_MADCTL : E_DATCTL)) {
    c.Access = byte;
  }
}

void Word(uint32_t word) {
  g_Words[g_WordCount++ % WORD_LOG] = uint16_t(word);
  if (word & DATA_BIT) {
    Data(uint8_t(word));
  } else {
    Command(uint8_t(word));
  }
}

}  // namespace

void SimLcdPins(int port) {
  if (port != PA && port != PC && port != PD) return;
  Link& l = g_Link;
  bool clk = SimPinLevel(PA, CLK_PIN);
  bool cs  = SimPinLevel(PD, CS_PIN);
  bool rst = SimPinLevel(PD, RST_PIN);
  bool rising = clk && !l.Clk, falling = !clk && l.Clk;
  l.Clk = clk;
  if (!rst) {
    if (l.Rst) {
      g_Ctl = Controller{};
      Release();
    }
    l.Rst = false;
    l.Bits = 0;
    return;
  }
  l.Rst = true;
  if (cs) {
    if (!l.Cs) {
      l.Bits = 0;
      Release();
    }
    l.Cs = true;
    return;
  }
  l.Cs = false;
  if (g_Ctl.AnswerBits > 0) {
    if (falling) {
      --g_Ctl.AnswerBits;
      SimPinDrive(PB, DIN_PIN, true, (g_Ctl.Answer >> g_Ctl.AnswerBits) & 1);
    }
    if (rising && g_Ctl.AnswerBits == 0) Release();
    return;
  }
  if (!rising) return;
  ++g_Rising;
  l.Shift = l.Shift << 1 | (SimPinLevel(PC, DOUT_PIN) ? 1 : 0);
  if (++l.Bits == WORD_BITS) {
    Word(l.Shift & 0x1FF);
    l.Bits = 0;
    l.Shift = 0;
  }
}

// ---- The board's own interface ------------------------------------------------------------

void SIMlcdController(SimLcdController kind) {
  DevLock lock;
  g_Kind = kind;
}

void SIMlcdPicture(uint16_t* rgb) {
  DevLock lock;
  memcpy(rgb, g_Glass, sizeof g_Glass);
}

bool SIMlcdSave(const char* path) {
  uint16_t glass[SIZE * SIZE];
  SIMlcdPicture(glass);
  uint8_t rgb[SIZE * SIZE * 3];
  for (int i = 0; i < SIZE * SIZE; ++i) {
    for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = uint8_t(((glass[i] >> (8 - 4 * c)) & 0xF) * 17);
  }
  std::string png = SimPng(rgb, SIZE, SIZE);
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
  return fclose(f) == 0 && ok;
}

SimLcdLinkLog SIMlcdLink(uint16_t* words, size_t max) {
  DevLock lock;
  size_t kept = size_t(std::min<uint64_t>(g_WordCount, WORD_LOG));
  size_t n = std::min(max, kept);
  for (size_t i = 0; i < n; ++i) words[i] = g_Words[(g_WordCount - n + i) % WORD_LOG];
  return {g_WordCount, g_Rising};
}

// ---- Control ------------------------------------------------------------------------------

std::string SimCmdLcd(const std::string& args) {
  char verb[16] = "";
  int used = 0;
  if (sscanf(args.c_str(), "%15s %n", verb, &used) < 1 || strcmp(verb, "save") != 0)
    return SimError("lcd takes: save <file.png>");
  std::string path = args.substr(size_t(used));
  if (path.empty()) return SimError("lcd save needs a file name");
  return SIMlcdSave(path.c_str()) ? SimOk() : SimError("cannot write the file");
}
