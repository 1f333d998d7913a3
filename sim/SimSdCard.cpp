// The SD memory card over an image file (guide in SimSdCard.h).
#include "SimSdCard.h"

#include "SimDevice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t BLOCK = 512;
constexpr uint64_t SDSC_LIMIT = uint64_t(1) << 30;
constexpr int      POWER_UP_ROUNDS = 2;  // ACMD41 answers busy this often first
constexpr uint32_t RCA = 0xB5C3;

enum State : uint32_t { IDLE = 0, READY = 1, IDENT = 2, STBY = 3, TRAN = 4, DATA = 5, RCV = 6, PRG = 7 };

constexpr uint32_t R1_OUT_OF_RANGE  = 1u << 31;
constexpr uint32_t R1_ILLEGAL_CMD   = 1u << 22;
constexpr uint32_t R1_APP_CMD       = 1u << 5;
constexpr uint32_t R1_READY_FOR_DATA = 1u << 8;
constexpr uint32_t OCR_READY = 1u << 31, OCR_HCS = 1u << 30, OCR_VOLTAGES = 0x00FF8000u;

struct Card {
  int       Fd = -1;
  SimSdKind Kind = SimSdKind::StandardCapacity;
  uint64_t  Blocks = 0;     // as the CSD reports them
  State     Now = IDLE;
  bool      AppCmd = false;
  int       PowerUpRounds = 0;
  bool      Multi = false;  // the data phase runs until CMD12
  uint64_t  Position = 0;   // byte offset of the data phase
  bool      Programming = false;
  uint32_t  Pending = 0;    // error bits for the next R1
} g_Card;

bool HighCapacity() {
  return g_Card.Kind == SimSdKind::HighCapacity;
}

// Sets bits msb..lsb of a 128-bit register held as four words, bits 127..96
// first.
void SetBits(uint32_t (&reg)[4], int msb, int lsb, uint32_t value) {
  for (int bit = lsb; bit <= msb; ++bit) {
    uint32_t& word = reg[3 - bit / 32];
    uint32_t mask = 1u << (bit % 32);
    word = (value >> (bit - lsb)) & 1 ? word | mask : word & ~mask;
  }
}

void Csd(uint32_t (&csd)[4]) {
  memset(csd, 0, sizeof csd);
  SetBits(csd, 103, 96, 0x32);  // TRAN_SPEED: 25 MHz
  SetBits(csd, 83, 80, 9);      // READ_BL_LEN: 512 bytes
  if (HighCapacity()) {
    SetBits(csd, 127, 126, 1);
    SetBits(csd, 69, 48, uint32_t(g_Card.Blocks / 1024 - 1));
  } else {
    SetBits(csd, 73, 62, uint32_t(g_Card.Blocks / 512 - 1));  // C_SIZE_MULT 7: 512 blocks a unit
    SetBits(csd, 49, 47, 7);
  }
}

void Cid(uint32_t (&cid)[4]) {
  static constexpr uint32_t CID[4] = {0x1D41440Au, 0x544F5652u, 0x10000001u, 0x0100C800u};
  memcpy(cid, CID, sizeof cid);
}

uint32_t R1() {
  uint32_t r1 = (uint32_t(g_Card.Now) << 9) | R1_READY_FOR_DATA | g_Card.Pending | (g_Card.AppCmd ? R1_APP_CMD : 0);
  g_Card.Pending = 0;
  return r1;
}

void Short(SimSdResponse* r, uint32_t index, uint32_t word) {
  *r = SimSdResponse{};
  r->Words[0] = word;
  r->Index = index;
}

// A read or write command at arg: the card's byte offset, or an error.
bool StartData(uint32_t arg, State next, bool multi) {
  uint64_t at = HighCapacity() ? uint64_t(arg) * BLOCK : arg;
  if (at >= g_Card.Blocks * BLOCK) {
    g_Card.Pending |= R1_OUT_OF_RANGE;
    return false;
  }
  g_Card.Position = at;
  g_Card.Multi = multi;
  g_Card.Now = next;
  return true;
}

bool AppCommand(uint32_t index, uint32_t arg, SimSdResponse* r) {
  switch (index) {
  case 41: {  // SD_SEND_OP_COND
    uint32_t ocr = OCR_VOLTAGES;
    if (++g_Card.PowerUpRounds > POWER_UP_ROUNDS) {
      ocr |= OCR_READY | (HighCapacity() && (arg & OCR_HCS) ? OCR_HCS : 0);
      if (g_Card.Now == IDLE) g_Card.Now = READY;
    }
    Short(r, 0x3F, ocr);
    r->NoCrc = true;
    return true;
  }
  case 6:  // SET_BUS_WIDTH
    Short(r, index, R1());
    return true;
  default:
    return false;
  }
}

}  // namespace

bool SimSdCommand(uint32_t index, uint32_t arg, SimSdResponse* r) {
  if (g_Card.Fd < 0) return false;
  if (g_Card.Programming && index != 13) g_Card.Programming = false;
  bool app = g_Card.AppCmd;
  g_Card.AppCmd = false;
  if (app && AppCommand(index, arg, r)) return true;
  switch (index) {
  case 0:
    g_Card.Now = IDLE;
    g_Card.PowerUpRounds = 0;
    return false;  // no response: the SDIO model ends it with CMDSENT
  case 2:
    if (g_Card.Now != READY) return false;
    *r = SimSdResponse{};
    Cid(*reinterpret_cast<uint32_t(*)[4]>(r->Words));
    r->Index = 0x3F;
    r->Long = true;
    g_Card.Now = IDENT;
    return true;
  case 3:
    if (g_Card.Now != IDENT && g_Card.Now != STBY) return false;
    g_Card.Now = STBY;
    Short(r, index, RCA << 16 | (uint32_t(g_Card.Now) << 9) | R1_READY_FOR_DATA);
    return true;
  case 7:
    if ((arg >> 16) != RCA) {
      if (g_Card.Now == TRAN) g_Card.Now = STBY;
      return false;  // a card that is deselected does not answer
    }
    Short(r, index, R1());
    g_Card.Now = TRAN;
    return true;
  case 8:
    if (g_Card.Kind == SimSdKind::Version1) return false;
    Short(r, index, arg & 0xFFFu);
    return true;
  case 9:
    if ((arg >> 16) != RCA) return false;
    *r = SimSdResponse{};
    Csd(*reinterpret_cast<uint32_t(*)[4]>(r->Words));
    r->Index = 0x3F;
    r->Long = true;
    return true;
  case 12: {
    bool wrote = g_Card.Now == RCV;
    if (g_Card.Now == DATA || g_Card.Now == RCV) g_Card.Now = TRAN;
    Short(r, index, R1());
    g_Card.Programming = wrote;
    return true;
  }
  case 13: {
    if ((arg >> 16) != RCA) return false;
    State shown = g_Card.Programming ? PRG : g_Card.Now;
    g_Card.Programming = false;
    Short(r, index, (uint32_t(shown) << 9) | R1_READY_FOR_DATA | g_Card.Pending);
    g_Card.Pending = 0;
    return true;
  }
  case 16:
    Short(r, index, R1());
    return true;
  case 17:
  case 18:
  case 24:
  case 25: {
    if (g_Card.Now != TRAN) {
      g_Card.Pending |= R1_ILLEGAL_CMD;
      Short(r, index, R1());
      return true;
    }
    uint32_t r1 = R1();
    bool read = index == 17 || index == 18;
    StartData(arg, read ? DATA : RCV, index == 18 || index == 25);
    Short(r, index, r1 | g_Card.Pending);
    g_Card.Pending = 0;
    return true;
  }
  case 55:
    g_Card.AppCmd = true;
    Short(r, index, R1());
    return true;
  default:
    g_Card.Pending |= R1_ILLEGAL_CMD;
    if (g_Card.Now == IDLE) return false;
    Short(r, index, R1());
    return true;
  }
}

SimSdData SimSdDataPhase(void) {
  if (g_Card.Fd < 0) return SimSdData::None;
  if (g_Card.Now == DATA) return SimSdData::Send;
  if (g_Card.Now == RCV) return SimSdData::Receive;
  return SimSdData::None;
}

namespace {

// The bytes of the request that lie on the card.
size_t OnCard(size_t bytes) {
  uint64_t end = g_Card.Blocks * BLOCK;
  return g_Card.Position >= end ? 0 : size_t(std::min<uint64_t>(bytes, end - g_Card.Position));
}

}  // namespace

size_t SimSdRead(uint8_t* to, size_t bytes) {
  size_t n = OnCard(bytes);
  if (n != 0 && pread(g_Card.Fd, to, n, off_t(g_Card.Position)) != ssize_t(n)) BoardBug("cannot read the SD card image");
  g_Card.Position += n;
  return n;
}

size_t SimSdWrite(const uint8_t* from, size_t bytes) {
  size_t n = OnCard(bytes);
  if (n != 0 && pwrite(g_Card.Fd, from, n, off_t(g_Card.Position)) != ssize_t(n)) BoardBug("cannot write the SD card image");
  g_Card.Position += n;
  return n;
}

void SimSdDataDone(void) {
  if (g_Card.Multi) return;
  g_Card.Programming = g_Card.Now == RCV;
  g_Card.Now = TRAN;
}

bool SIMsdCardInsert(const char* path, SimSdKind kind) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || uint64_t(st.st_size) < BLOCK) {
    if (fd >= 0) close(fd);
    return false;
  }
  DevLock lock;
  if (g_Card.Fd >= 0) close(g_Card.Fd);
  uint64_t bytes = uint64_t(st.st_size);
  if (kind == SimSdKind::BySize) kind = bytes > SDSC_LIMIT ? SimSdKind::HighCapacity : SimSdKind::StandardCapacity;
  g_Card = Card{};
  g_Card.Fd = fd;
  g_Card.Kind = kind;
  // What the CSD can say: whole units of 1024 blocks (high capacity) or of
  // 512 blocks.
  uint64_t unit = kind == SimSdKind::HighCapacity ? 1024 : 512;
  g_Card.Blocks = bytes / BLOCK / unit * unit;
  return true;
}

void SIMsdCardRemove(void) {
  DevLock lock;
  if (g_Card.Fd >= 0) close(g_Card.Fd);
  g_Card = Card{};
}

std::string SimCmdCard(const std::string& args) {
  char verb[16] = "", path[4096] = "";
  int fields = sscanf(args.c_str(), "%15s %4095s", verb, path);
  if (fields >= 1 && strcmp(verb, "remove") == 0) {
    SIMsdCardRemove();
    return SimOk();
  }
  if (fields < 1 || strcmp(verb, "insert") != 0) return SimError("card insert [<image>] or card remove");
  const char* image = fields == 2 ? path : getenv("TOVRIN_SIM_SDCARD");
  if (image == nullptr) return SimError("no image named");
  return SIMsdCardInsert(image) ? SimOk() : SimError("cannot open the image");
}

namespace {

struct CardStart {
  CardStart() {
    if (const char* image = getenv("TOVRIN_SIM_SDCARD")) {
      if (!SIMsdCardInsert(image)) BoardBug("cannot open TOVRIN_SIM_SDCARD");
    }
  }
} g_CardStart;

}  // namespace
