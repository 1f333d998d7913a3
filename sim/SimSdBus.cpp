// The slot's SD card on the SD bus (guide in SimSdBus.h).
#include "SimSdBus.h"

#include "SimBoard.h"
#include "SimDevice.h"
#include "SimSdCard.h"

#include <algorithm>

#include <unistd.h>

namespace {

constexpr uint64_t BLOCK = 512;
constexpr uint32_t RCA = 0xB5C3;

enum State : uint32_t { IDLE = 0, READY = 1, IDENT = 2, STBY = 3, TRAN = 4, DATA = 5, RCV = 6, PRG = 7 };

constexpr uint32_t R1_OUT_OF_RANGE   = 1u << 31;
constexpr uint32_t R1_ILLEGAL_CMD    = 1u << 22;
constexpr uint32_t R1_READY_FOR_DATA = 1u << 8;
constexpr uint32_t R1_APP_CMD        = 1u << 5;
constexpr uint32_t OCR_READY = 1u << 31, OCR_CCS = 1u << 30;
constexpr uint32_t CID[4] = {0x1D41440Au, 0x544F5652u, 0x10000001u, 0x0100C800u};

// What the card's SD-bus side keeps besides the card record.
struct Bus {
  State    Now = IDLE;
  bool     AppCmd = false;
  bool     Multi = false;       // the data phase runs until CMD12
  // Set by StartData and moved on by SimSdBusRead and SimSdBusWrite.
  uint64_t Position = 0;        // byte offset of the data phase
  bool     Programming = false;  // a write to report at the next CMD13
  uint32_t Pending = 0;         // error bits for the next R1
} g_Bus;

SimSdCard& Card() {
  return SIMsdCard();
}

// The card record says idle after every power-up (insertion); the bus side
// past identification is then stale.
void FollowPowerUp() {
  if (Card().Idle && g_Bus.Now > READY) g_Bus = Bus{};
}

// Builds the R1 word with the state from bit 9 up: TRAN alone gives 0x900. It clears Pending, so
// an error is reported once; call it once per answer.
uint32_t Status(State shown) {
  uint32_t r1 = (uint32_t(shown) << 9) | R1_READY_FOR_DATA | g_Bus.Pending | (g_Bus.AppCmd ? R1_APP_CMD : 0);
  g_Bus.Pending = 0;
  return r1;
}

void Short(SimSdBusResponse* r, uint32_t index, uint32_t word) {
  *r = SimSdBusResponse{};
  r->Words[0] = word;
  r->Index = index;
}

void Long(SimSdBusResponse* r, const uint32_t (&words)[4]) {
  *r = SimSdBusResponse{};
  std::copy(words, words + 4, r->Words);
  r->Index = 0x3F;
  r->Long = true;
}

// Packs the 16 bytes high byte first, so csd[0] is the top byte of words[0].
void Csd(uint32_t (&words)[4]) {
  const uint8_t* csd = Card().Csd;
  for (int i = 0; i < 4; ++i)
    words[i] = uint32_t(csd[4 * i]) << 24 | uint32_t(csd[4 * i + 1]) << 16 | uint32_t(csd[4 * i + 2]) << 8 | csd[4 * i + 3];
}

// A read or write command: the data phase from the address on, or the
// address refused.
void StartData(uint32_t arg, State next, bool multi) {
  // High-capacity cards are addressed in blocks, others in bytes: argument 8 means byte 4096 or
  // byte 8. The 64-bit product holds addresses beyond 4 GB.
  uint64_t at = SimSdHighCapacity(Card().Profile) ? uint64_t(arg) * BLOCK : arg;
  if (at >= uint64_t(Card().Blocks) * BLOCK) {
    // The state stays as it was, so no data phase opens.
    g_Bus.Pending |= R1_OUT_OF_RANGE;
    return;
  }
  g_Bus.Position = at;
  g_Bus.Multi = multi;
  g_Bus.Now = next;
}

// ACMD41: busy for the profile's initialisation time, then ready.
uint32_t OpCond(uint32_t arg) {
  SimSdCard& card = Card();
  SimSdCardPoll(card);
  uint32_t ocr = card.Profile.OcrVoltage;
  if (!card.Idle) {
    // The capacity bit is answered only when the card is high capacity and the host's argument has
    // the bit set too.
    ocr |= OCR_READY | (SimSdHighCapacity(card.Profile) && (arg & OCR_CCS) ? OCR_CCS : 0);
    // Only IDLE moves on, so a repeated ACMD41 can't pull a card back from a later state.
    if (g_Bus.Now == IDLE) g_Bus.Now = READY;
  }
  return ocr;
}

// False means the index isn't handled here, and SimSdBusCommand goes on to treat it as an ordinary
// command.
bool AppCommand(uint32_t index, uint32_t arg, SimSdBusResponse* r) {
  if (index == 41) {
    Short(r, 0x3F, OpCond(arg));
    r->NoCrc = true;
    return true;
  }
  if (index == 6) {
    Short(r, index, Status(g_Bus.Now));
    return true;
  }
  return false;
}

// The upper half of the argument must hold the card's address, which counts only from STBY on,
// after CMD3 has given it out.
bool Addressed(uint32_t arg) {
  return (arg >> 16) == RCA && g_Bus.Now >= STBY;
}

}  // namespace

bool SimSdBusCommand(uint32_t index, uint32_t arg, SimSdBusResponse* r) {
  SimSdCard& card = Card();
  if (!card.Present || card.Profile.Kind == SIM_MMC) return false;
  FollowPowerUp();
  // Both flags last for one command, so they are taken and cleared before it runs. A finished
  // write shows as PRG only if CMD13 is the very next command.
  bool programmed = g_Bus.Programming;
  g_Bus.Programming = false;
  bool app = g_Bus.AppCmd;
  g_Bus.AppCmd = false;
  if (app && AppCommand(index, arg, r)) return true;
  switch (index) {
  case 0:
    g_Bus = Bus{};
    card.Idle = true;
    card.InitFromUs = -1;
    return false;  // no response
  case 2: {
    // Identification goes in order: ACMD41 reaches READY, CMD2 IDENT, CMD3 STBY. Out of turn, the
    // card stays silent.
    if (g_Bus.Now != READY) return false;
    Long(r, CID);
    g_Bus.Now = IDENT;
    return true;
  }
  case 3:
    if (g_Bus.Now != IDENT && g_Bus.Now != STBY) return false;
    g_Bus.Now = STBY;
    Short(r, index, RCA << 16 | (uint32_t(g_Bus.Now) << 9) | R1_READY_FOR_DATA);
    return true;
  case 7:
    if (!Addressed(arg)) {
      // Selecting another address sends a card in TRAN back to STBY; in other states nothing
      // changes.
      if (g_Bus.Now == TRAN) g_Bus.Now = STBY;
      return false;  // deselected: no answer
    }
    Short(r, index, Status(g_Bus.Now));
    g_Bus.Now = TRAN;
    return true;
  case 8:
    if (card.Profile.Kind != SIM_SD_V2) return false;
    // The low byte is the host's check pattern, echoed in either case. The voltage bits above it
    // come back only if accepted: 0x1AA returns 0x1AA or else 0xAA.
    Short(r, index, card.Profile.VoltageAccepted ? arg & 0xFFFu : arg & 0xFFu);
    return true;
  case 9: {
    if (!Addressed(arg)) return false;
    uint32_t words[4];
    Csd(words);
    Long(r, words);
    return true;
  }
  case 12: {
    // Noted before the state changes, as only a stopped write leaves programming to report. The
    // answer likewise shows the state before the stop.
    bool wrote = g_Bus.Now == RCV;
    Short(r, index, Status(g_Bus.Now));
    if (g_Bus.Now == DATA || g_Bus.Now == RCV) g_Bus.Now = TRAN;
    g_Bus.Programming = wrote;
    return true;
  }
  case 13:
    if (!Addressed(arg)) return false;
    Short(r, index, Status(programmed ? PRG : g_Bus.Now));
    return true;
  case 16:
    Short(r, index, Status(g_Bus.Now));
    return true;
  case 17:
  case 18:
  case 24:
  case 25: {
    if (g_Bus.Now != TRAN) {
      g_Bus.Pending |= R1_ILLEGAL_CMD;
      Short(r, index, Status(g_Bus.Now));
      return true;
    }
    bool read = index == 17 || index == 18;
    State before = g_Bus.Now;
    // This comes before the answer is built, so that a refused address shows in this command's own
    // R1; before keeps the state shown at TRAN.
    StartData(arg, read ? DATA : RCV, index == 18 || index == 25);
    Short(r, index, Status(before));
    return true;
  }
  case 55:
    // In IDLE and READY the card has no address yet, so any argument is taken; from then on it
    // must match.
    if (g_Bus.Now != IDLE && g_Bus.Now != READY && !Addressed(arg)) return false;
    g_Bus.AppCmd = true;
    Short(r, index, Status(g_Bus.Now));
    return true;
  default:
    if (g_Bus.Now == IDLE) return false;
    g_Bus.Pending |= R1_ILLEGAL_CMD;
    Short(r, index, Status(g_Bus.Now));
    return true;
  }
}

// A card taken out ends the data phase, whatever state g_Bus still holds.
SimSdBusData SimSdBusDataPhase(void) {
  if (!Card().Present) return SimSdBusData::None;
  if (g_Bus.Now == DATA) return SimSdBusData::Send;
  if (g_Bus.Now == RCV) return SimSdBusData::Receive;
  return SimSdBusData::None;
}

namespace {

// The bytes of a request that lie on the card.
size_t OnCard(size_t bytes) {
  uint64_t end = uint64_t(Card().Blocks) * BLOCK;
  // Cuts a request at the card's end: 1024 bytes asked for 512 before the end give 512, and at or
  // past the end 0.
  return g_Bus.Position >= end ? 0 : size_t(std::min<uint64_t>(bytes, end - g_Bus.Position));
}

}  // namespace

// Reads from Position and moves it on, so successive calls walk through a multi-block transfer.
// The result is below bytes at the card's end; a short read of the image itself goes to BoardBug.
size_t SimSdBusRead(uint8_t* to, size_t bytes) {
  size_t n = OnCard(bytes);
  if (n != 0 && pread(Card().Fd, to, n, off_t(g_Bus.Position)) != ssize_t(n)) BoardBug("cannot read the SD card image");
  g_Bus.Position += n;
  return n;
}

size_t SimSdBusWrite(const uint8_t* from, size_t bytes) {
  size_t n = OnCard(bytes);
  if (n != 0 && pwrite(Card().Fd, from, n, off_t(g_Bus.Position)) != ssize_t(n)) BoardBug("cannot write the SD card image");
  g_Bus.Position += n;
  return n;
}

void SimSdBusDataDone(void) {
  // A multi-block transfer stays open for further blocks until CMD12 ends it.
  if (g_Bus.Multi) return;
  // Must come before Now is overwritten, since RCV is what tells a write from a read.
  g_Bus.Programming = g_Bus.Now == RCV;
  g_Bus.Now = TRAN;
}
