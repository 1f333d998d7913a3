// An SD or MMC card in SPI mode, over an image file: the card's side of the
// protocol, byte by byte, with no registers and no clock of its own (its
// start-up follows the board's elapsed time), so that tests can drive it
// directly as well as through the SPI3 model (SimSpi.cpp) that puts it in the
// STM32-P407's slot.
//
// Each exchange hands the card one byte from the host (MOSI) with the chip
// select level, and returns the byte the card sends back meanwhile (MISO).
// A deselected, absent or dead card returns 0xFF (the line's pull-up).
//
// What the card does, by command (R1 bit 0 idle, bit 2 illegal, bit 3 CRC,
// bit 5 address, bit 6 parameter):
//  - Only CMD0 with a valid CRC, selected, takes it from SD mode into SPI
//    mode (idle). Back in SD mode after power loss (removal).
//  - CMD8 (SD version 2): R7 echoing the voltage range (or 0, voltage
//    refused) and the check pattern; its CRC is checked. Version 1 and MMC:
//    illegal.
//  - CMD58: R3 with the OCR: the voltage window, bit 31 once ready, bit 30
//    for a high-capacity card once ready.
//  - CMD55 then ACMD41 (SD), or CMD1 (MMC): the first starts the card's
//    initialisation, which takes ReadyMs of virtual time (SimElapsedUs,
//    SimDevice.h); the card answers idle until then, ready after. In real
//    time, where the buses' transfers take no time and a driver that counts
//    its polls would never see the time pass, it is ready at once. A version
//    2 high-capacity card stays idle while ACMD41 lacks HCS. CMD55 and
//    ACMD41 are illegal for an MMC, CMD1 for an SD card.
//  - CMD9: R1, then the CSD as a data block. CMD16: 512 accepted, else a
//    parameter error (standard capacity: any length up to the read length).
//  - CMD17, CMD24: the address is a block number (high capacity) or a byte
//    address that must be block-aligned; beyond the card: parameter error.
//    A read sends TokenDelay 0xFF bytes, then 0xFE, 512 bytes, 2 CRC bytes;
//    a write takes 0xFE, 512 bytes and 2 CRC bytes, answers 0xE0 | the data
//    response (0x05 accepted, 0x0B CRC error, 0x0D write error) and is busy
//    (0x00) for BusyBytes bytes once accepted.
//  - Anything else: illegal. Every answer comes after ResponseDelay bytes
//    of 0xFF counted from the byte after the frame's last (0 to 7 fit the
//    eight bytes a host polls).
// Faults: the first FailInits CMD0s go unanswered; BadBlock answers reads
// with the error token 0x04 and writes with a write error; RemoveAfter n
// takes the card out of the slot at the n-th selected byte from now.
#ifndef SIM_SD_CARD_H
#define SIM_SD_CARD_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

enum SimSdKind : uint8_t { SIM_SD_V2 = 0, SIM_SD_V1 = 1, SIM_MMC = 2 };

struct SimSdCardProfile {
  SimSdKind Kind            = SIM_SD_V2;
  bool      HighCapacity    = true;   // version 2 only
  bool      VoltageAccepted = true;   // CMD8 echoes the voltage range
  uint32_t  OcrVoltage      = 0x00FF8000u;  // OCR bits 15-23: 2.7 to 3.6 V
  // Initialisation time from the first ACMD41/CMD1: a typical card's; the
  // standard lets a card take up to 1000 ms. Negative: never ready.
  int       ReadyMs         = 250;
  bool      DeadBus         = false;  // MISO stuck high
  int       ResponseDelay   = 1;      // 0xFF bytes before each R1
  uint32_t  TokenDelay      = 4;      // 0xFF bytes before a read's data token
  uint32_t  BusyBytes       = 16;     // busy bytes after a write
  uint8_t   DataResponse    = 0x05;   // for accepted blocks; 0xFF: none at all
  // CSD fields besides the capacity, which follows from the image size.
  uint8_t   TranSpeed       = 0x32;   // 25 MHz
  uint8_t   Taac            = 0x26;   // 1.5 ms
  uint8_t   Nsac            = 0;
  uint8_t   ReadBlLen       = 9;      // 512-byte blocks; 10 and 11 for standard capacity
  uint8_t   R2wFactor       = 2;
  bool      PermWriteProtect = false;
  bool      TmpWriteProtect  = false;
};

// One gap of 0xFF bytes, then bytes: a piece of what the card will send.
struct SimSdOut {
  uint32_t             Gap;
  std::vector<uint8_t> Bytes;
  size_t               Sent = 0;  // of Bytes
};

struct SimSdCard {
  SimSdCardProfile Profile;
  int      Fd = -1;      // the image, 512-byte blocks
  uint32_t Blocks = 0;
  uint8_t  Csd[16] = {};  // as sent; tests may change it after insertion
  bool     Present = false;

  // Faults.
  uint32_t FailInits = 0;
  int64_t  BadBlock = -1;
  uint64_t RemoveAfter = 0;

  // Protocol state.
  bool     SpiMode = false;
  bool     Idle = true;
  bool     AppCmd = false;
  bool     Selected = false;
  int64_t  InitFromUs = -1;  // board time of the first ACMD41/CMD1 since reset; -1: none yet
  uint8_t  Frame[6] = {};
  int      FrameLen = 0;
  std::deque<SimSdOut> Out;
  enum : uint8_t { TAKE_CMD, TAKE_TOKEN, TAKE_DATA } Phase = TAKE_CMD;
  uint8_t  Data[514] = {};
  int      DataLen = 0;
  uint32_t WriteAt = 0;  // block of the write under way
  uint32_t Busy = 0;

  // What the card saw, for tests: selected bytes, commands received (ACMD41
  // logged as 0x80 | 41) with their arguments, and the CMD0s answered.
  uint64_t              Bytes = 0;
  std::vector<uint8_t>  Commands;
  std::vector<uint32_t> Args;
  uint32_t              Inits = 0;
};

constexpr uint8_t SIM_SD_ACMD = 0x80;

// Puts a card into the slot with the image open at fd (its size gives the
// capacity, rounded down to what the CSD can say): powered up, SD mode,
// CSD from the profile. The card does not own fd.
void SimSdCardInsert(SimSdCard& card, const SimSdCardProfile& profile, int fd);
void SimSdCardRemove(SimSdCard& card);
// One byte each way.
uint8_t SimSdCardExchange(SimSdCard& card, bool selected, uint8_t mosi);
// Whether the profile is a high-capacity card (addressed by block).
bool SimSdHighCapacity(const SimSdCardProfile& profile);
// One more initialisation poll (ACMD41 or CMD1, on either bus): the first
// since reset starts the card's initialisation; the card leaves idle once
// the profile's ReadyMs have passed since (mutex held).
void SimSdCardPoll(SimSdCard& card);
// The CSD for a profile and a capacity in 512-byte blocks; returns the
// capacity the CSD states (at most blocks).
uint32_t SimSdCsdMake(const SimSdCardProfile& profile, uint32_t blocks, uint8_t csd[16]);
// CRC7 of a command frame's first five bytes, with the end bit: the sixth byte.
uint8_t SimSdCrc7(const uint8_t* bytes, int count);

#endif
