// The SD/MMC card in SPI mode (guide in SimSdCard.h).
#include "SimSdCard.h"

#include "SimDevice.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t BLOCK       = 512;
constexpr uint8_t  R1_IDLE     = 0x01;
constexpr uint8_t  R1_ILLEGAL  = 0x04;
constexpr uint8_t  R1_CRC      = 0x08;
constexpr uint8_t  R1_ADDRESS  = 0x20;
constexpr uint8_t  R1_PARAM    = 0x40;
constexpr uint8_t  TOKEN_START = 0xFE;
constexpr uint8_t  TOKEN_ECC   = 0x04;  // error token: the card's ECC failed
constexpr uint8_t  DRESP_WRITE_ERROR = 0x0D;
constexpr uint32_t OCR_READY   = 1u << 31;
constexpr uint32_t OCR_CCS     = 1u << 30;
constexpr uint32_t ACMD41_HCS  = 1u << 30;

// Pieces leave in the order queued, and each gap starts once the piece before it is sent. With the
// default profile a read gives one 0xFF, R1, four 0xFF, then the start token and its data.
void Send(SimSdCard& card, uint32_t gap, std::vector<uint8_t> bytes) {
  card.Out.push_back({gap, std::move(bytes), 0});
}

void Answer(SimSdCard& card, std::vector<uint8_t> bytes) {
  Send(card, uint32_t(card.Profile.ResponseDelay), std::move(bytes));
}

// Reads Idle at the time of the call, so a handler that may end the idle state must do so before
// it builds its answer, as CMD1 and ACMD41 do.
uint8_t R1(const SimSdCard& card, uint8_t bits) {
  return uint8_t((card.Idle ? R1_IDLE : 0) | bits);
}

// The state of a card just powered (inserted) or reset by losing power.
void PowerUp(SimSdCard& card) {
  card.SpiMode  = false;
  card.Idle     = true;
  card.AppCmd   = false;
  card.Selected = false;
  card.InitFromUs = -1;
  card.FrameLen = 0;
  card.Out.clear();
  card.Phase    = SimSdCard::TAKE_CMD;
  card.Busy     = 0;
}

// The block an address names, or -1 when the card refuses it.
int64_t BlockOf(const SimSdCard& card, uint32_t arg) {
  bool hc = SimSdHighCapacity(card.Profile);
  // Standard-capacity cards are addressed by byte: 1024 names block 2, 1000 is refused. On a
  // high-capacity card 1000 is block 1000.
  if (!hc && arg % BLOCK != 0) return -1;
  uint32_t block = hc ? arg : arg / BLOCK;
  return block < card.Blocks ? int64_t(block) : -1;
}

// Runs once six frame bytes are in. A case that returns has queued its own answer or stays silent
// on purpose; a case that breaks falls through to the illegal-command answer at the end.
void Command(SimSdCard& card) {
  const SimSdCardProfile& p = card.Profile;
  uint8_t  cmd = card.Frame[0] & 0x3F;
  uint32_t arg = uint32_t(card.Frame[1]) << 24 | uint32_t(card.Frame[2]) << 16 | uint32_t(card.Frame[3]) << 8 |
                 card.Frame[4];
  bool crcOk = card.Frame[5] == SimSdCrc7(card.Frame, 5);
  if (!card.SpiMode) {
    // In SD mode only a CMD0 with its CRC reaches the card's SPI side.
    if (cmd != 0 || !crcOk) return;
  }
  bool app = card.AppCmd;
  // CMD55 covers just the next command, whatever it is, so the flag is cleared before the switch
  // and CMD55 itself sets it again.
  card.AppCmd = false;
  // Logged before the command is judged, so refused commands and CMD0s left unanswered by
  // FailInits show up here too, while Inits counts the answered ones.
  card.Commands.push_back(uint8_t(app && cmd == 41 ? SIM_SD_ACMD | cmd : cmd));
  card.Args.push_back(arg);

  switch (cmd) {
    case 0:
      if (card.FailInits > 0) {
        --card.FailInits;
        return;
      }
      card.SpiMode = true;
      card.Idle    = true;
      // Forgets the earlier start, so that the next initialisation poll begins a full ReadyMs
      // again.
      card.InitFromUs = -1;
      ++card.Inits;
      Answer(card, {R1_IDLE});
      return;
    case 8:
      if (p.Kind != SIM_SD_V2) break;
      if (!crcOk) {
        Answer(card, {R1(card, R1_CRC)});
        return;
      }
      // The argument 0x1AA gives R1, 0, 0, 0x01, 0xAA: voltage range 1 and check pattern 0xAA.
      Answer(card, {R1(card, 0), 0, 0, uint8_t(p.VoltageAccepted ? (arg >> 8) & 0xF : 0), uint8_t(arg)});
      return;
    case 58: {
      uint32_t ocr = p.OcrVoltage;
      // An idle card shows its voltage window alone; a host can trust the capacity bit once the
      // ready bit is set.
      if (!card.Idle) ocr |= OCR_READY | (SimSdHighCapacity(p) ? OCR_CCS : 0);
      Answer(card, {R1(card, 0), uint8_t(ocr >> 24), uint8_t(ocr >> 16), uint8_t(ocr >> 8), uint8_t(ocr)});
      return;
    }
    case 55:
      if (p.Kind == SIM_MMC) break;
      card.AppCmd = true;
      Answer(card, {R1(card, 0)});
      return;
    case 41:
      if (!app || p.Kind == SIM_MMC) break;
      // Without HCS the poll is skipped altogether, so such an ACMD41 doesn't start the ReadyMs
      // interval either.
      if (!(SimSdHighCapacity(p) && (arg & ACMD41_HCS) == 0)) SimSdCardPoll(card);
      Answer(card, {R1(card, 0)});
      return;
    case 1:
      if (p.Kind != SIM_MMC) break;
      SimSdCardPoll(card);
      Answer(card, {R1(card, 0)});
      return;
    case 9: {
      Answer(card, {R1(card, 0)});
      std::vector<uint8_t> block = {TOKEN_START};
      block.insert(block.end(), card.Csd, card.Csd + 16);
      block.insert(block.end(), {0, 0});
      Send(card, 1, std::move(block));
      return;
    }
    case 16: {
      bool hc = SimSdHighCapacity(p);
      bool ok = arg == BLOCK || (!hc && arg >= 1 && arg <= (1u << p.ReadBlLen));
      Answer(card, {R1(card, ok ? 0 : R1_PARAM)});
      return;
    }
    case 17:
    case 24: {
      int64_t block = BlockOf(card, arg);
      if (block < 0) {
        Answer(card, {R1(card, arg % BLOCK != 0 ? R1_ADDRESS : R1_PARAM)});
        return;
      }
      Answer(card, {R1(card, 0)});
      if (cmd == 24) {
        // From here incoming bytes are no longer parsed as commands until the whole block is in or
        // the card is deselected.
        card.Phase   = SimSdCard::TAKE_TOKEN;
        card.WriteAt = uint32_t(block);
        return;
      }
      // R1 has already accepted the command, so a failing block is reported by an error token in
      // place of the data token.
      if (block == card.BadBlock) {
        Send(card, p.TokenDelay, {TOKEN_ECC});
        return;
      }
      // Start token, 512 data bytes and two CRC bytes, which stay zero.
      std::vector<uint8_t> data(1 + BLOCK + 2, 0);
      data[0] = TOKEN_START;
      if (pread(card.Fd, data.data() + 1, BLOCK, off_t(block) * BLOCK) != ssize_t(BLOCK)) {
        Send(card, p.TokenDelay, {TOKEN_ECC});
        return;
      }
      Send(card, p.TokenDelay, std::move(data));
      return;
    }
    default:
      break;
  }
  Answer(card, {R1(card, R1_ILLEGAL)});
}

// The block and its two CRC bytes are in: answer and store.
void WriteDone(SimSdCard& card) {
  const SimSdCardProfile& p = card.Profile;
  bool locked = p.PermWriteProtect || p.TmpWriteProtect;
  uint8_t resp = locked || int64_t(card.WriteAt) == card.BadBlock ? DRESP_WRITE_ERROR : p.DataResponse;
  // The block is neither answered nor stored, and the card doesn't go busy.
  if (resp == 0xFF) return;
  Send(card, 0, {uint8_t(0xE0 | (resp & 0x1F))});
  // The low five bits decide: 0x0B goes out as 0xEB and the image stays as it was.
  if ((resp & 0x1F) != 0x05) return;
  if (pwrite(card.Fd, card.Data, BLOCK, off_t(card.WriteAt) * BLOCK) != ssize_t(BLOCK)) {
    // The answer queued above hasn't started to go out yet, so it can still be turned into a write
    // error.
    card.Out.back().Bytes[0] = 0xE0 | DRESP_WRITE_ERROR;
    return;
  }
  card.Busy = p.BusyBytes;
}

// Takes one byte off the output. Busy bytes come after the queue is empty, so the host sees the
// data response before the card pulls the line low.
uint8_t NextOut(SimSdCard& card) {
  while (!card.Out.empty()) {
    SimSdOut& next = card.Out.front();
    if (next.Gap > 0) {
      --next.Gap;
      return 0xFF;
    }
    if (next.Sent < next.Bytes.size()) {
      uint8_t byte = next.Bytes[next.Sent++];
      if (next.Sent == next.Bytes.size()) card.Out.pop_front();
      return byte;
    }
    card.Out.pop_front();
  }
  if (card.Busy > 0) {
    --card.Busy;
    return 0x00;
  }
  return 0xFF;
}

}  // namespace

bool SimSdHighCapacity(const SimSdCardProfile& profile) {
  return profile.Kind == SIM_SD_V2 && profile.HighCapacity;
}

// With ReadyMs 250 and a first poll at 1,000,000 us, a poll at 1,249,999 us leaves the card idle
// and one at 1,250,000 us makes it ready. Time alone changes nothing: it takes a poll to leave
// idle.
void SimSdCardPoll(SimSdCard& card) {
  int ready = card.Profile.ReadyMs;
  if (ready < 0) return;
  if (!SimVirtual()) ready = 0;  // the buses' transfers take no time there
  int64_t now = int64_t(SimElapsedUs());
  if (card.InitFromUs < 0) card.InitFromUs = now;
  if (now - card.InitFromUs >= int64_t(ready) * 1000) card.Idle = false;
}

// Bitwise, most significant bit first, with polynomial x^7 + x^3 + 1 and a zero start. The frame
// 40 00 00 00 00 (CMD0) gives 0x95.
uint8_t SimSdCrc7(const uint8_t* bytes, int count) {
  uint8_t crc = 0;
  for (int i = 0; i < count; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      bool in = ((bytes[i] >> bit) & 1) != ((crc >> 6) & 1);
      crc = uint8_t((crc << 1) & 0x7F);
      if (in) crc ^= 0x09;
    }
  }
  return uint8_t((crc << 1) | 1);
}

uint32_t SimSdCsdMake(const SimSdCardProfile& p, uint32_t blocks, uint8_t csd[16]) {
  for (int i = 0; i < 16; ++i) csd[i] = 0;
  bool hc = SimSdHighCapacity(p);
  csd[1] = p.Taac;
  csd[2] = p.Nsac;
  csd[3] = p.TranSpeed;
  csd[4] = 0x5B;  // command classes 0, 2, 4, 5, 7, 8, 10 (upper bits)
  csd[12] = uint8_t(p.R2wFactor << 2);
  csd[14] = uint8_t((p.PermWriteProtect ? 0x20 : 0) | (p.TmpWriteProtect ? 0x10 : 0));
  csd[15] = 0x01;
  uint32_t stated;
  if (hc) {
    // CSD version 2: capacity (C_SIZE + 1) x 512 KiB.
    csd[0] = 0x40;
    csd[5] = 0x59;
    // The field holds the count of 512 KiB units less one: 16,777,216 blocks are 16384 units, so
    // 16383 is stored.
    uint32_t cSize = blocks / 1024 == 0 ? 0 : blocks / 1024 - 1;
    csd[7] = uint8_t((cSize >> 16) & 0x3F);
    csd[8] = uint8_t(cSize >> 8);
    csd[9] = uint8_t(cSize);
    stated = (cSize + 1) * 1024;
  } else {
    // CSD version 1: (C_SIZE + 1) x 2^(C_SIZE_MULT + 2) blocks of 2^READ_BL_LEN
    // bytes; the smallest multiplier whose C_SIZE fits 12 bits.
    csd[5] = uint8_t(0x50 | (p.ReadBlLen & 0xF));
    // Counts in read-length blocks: with ReadBlLen 10, two 512-byte blocks make one unit.
    uint32_t units = blocks >> (p.ReadBlLen - 9);
    uint32_t mult = 0;
    while (mult < 7 && (units >> (mult + 2)) > 4096) ++mult;
    // For 100,003 blocks at ReadBlLen 9 the loop stops at mult 3, as 100,003 >> 5 is 3125. C_SIZE
    // is 3124 and the stated capacity 3125 x 32 = 100,000 blocks.
    uint32_t cSize = (units >> (mult + 2)) == 0 ? 0 : (units >> (mult + 2)) - 1;
    if (cSize > 4095) cSize = 4095;
    // The 12 bits of C_SIZE straddle three bytes (2, 8 and 2 bits), and the 3 bits of the
    // multiplier the next two.
    csd[6] = uint8_t((cSize >> 10) & 0x3);
    csd[7] = uint8_t(cSize >> 2);
    csd[8] = uint8_t((cSize & 0x3) << 6);
    csd[9] = uint8_t((mult >> 1) & 0x3);
    csd[10] = uint8_t((mult & 1) << 7);
    stated = ((cSize + 1) << (mult + 2)) << (p.ReadBlLen - 9);
  }
  return stated;
}

// Fault settings and the logs of what the card saw are kept, so a test can set faults before
// insertion. The descriptor must stay open while the card is in use.
void SimSdCardInsert(SimSdCard& card, const SimSdCardProfile& profile, int fd) {
  card.Profile = profile;
  card.Fd      = fd;
  struct stat st = {};
  uint32_t blocks = fstat(fd, &st) == 0 ? uint32_t(st.st_size / BLOCK) : 0;
  // Reads and writes are checked against the capacity the CSD states, so the host and the card
  // agree on the last block.
  card.Blocks  = SimSdCsdMake(profile, blocks, card.Csd);
  card.Present = true;
  PowerUp(card);
}

void SimSdCardRemove(SimSdCard& card) {
  card.Present = false;
  PowerUp(card);
}

// A deselected byte still counts down the busy time, as programming goes on without the chip
// select, but a half-received frame or block is lost.
uint8_t SimSdCardExchange(SimSdCard& card, bool selected, uint8_t mosi) {
  if (!card.Present || card.Profile.DeadBus) return 0xFF;
  if (!selected) {
    if (card.Selected) {
      // Deselecting ends whatever the card was sending or taking.
      card.Out.clear();
      card.FrameLen = 0;
      card.Phase = SimSdCard::TAKE_CMD;
      card.Selected = false;
    }
    if (card.Busy > 0) --card.Busy;
    return 0xFF;
  }
  card.Selected = true;
  ++card.Bytes;
  // The byte that brings the count to zero is already answered by an empty slot.
  if (card.RemoveAfter > 0 && --card.RemoveAfter == 0) {
    SimSdCardRemove(card);
    return 0xFF;
  }
  // Taken before the host's byte is looked at, since both cross the bus together: an answer can't
  // start before the byte after the frame.
  uint8_t miso = NextOut(card);
  switch (card.Phase) {
    case SimSdCard::TAKE_CMD:
      // A frame starts with bits 01, so the 0xFF filler a host clocks out is skipped. Once a frame
      // has begun, its remaining five bytes are taken whatever their value.
      if (card.FrameLen == 0 && (mosi & 0xC0) != 0x40) break;
      card.Frame[card.FrameLen++] = mosi;
      if (card.FrameLen == 6) {
        card.FrameLen = 0;
        Command(card);
      }
      break;
    case SimSdCard::TAKE_TOKEN:
      if (mosi == TOKEN_START) {
        card.Phase = SimSdCard::TAKE_DATA;
        card.DataLen = 0;
      }
      break;
    case SimSdCard::TAKE_DATA:
      card.Data[card.DataLen++] = mosi;
      if (card.DataLen == int(sizeof card.Data)) {
        // The two CRC bytes are taken in with the 512 data bytes, and the card listens for
        // commands again even while busy.
        card.Phase = SimSdCard::TAKE_CMD;
        WriteDone(card);
      }
      break;
  }
  return miso;
}
