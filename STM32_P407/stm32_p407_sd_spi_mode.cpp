// SD/MMC card protocol in SPI mode (guide in stm32_p407_sd_spi_mode.h).
//
// Every command exchange selects the card, sends the six-byte frame and
// reads the response; the caller then moves any data and releases the card:
// chip select high and one more byte clocked, the eight clocks a card needs
// after a command.
#include "stm32_p407_sd_spi_mode.h"

#include "stm32_p407_sd_ll_spi.h"

namespace {

struct SdCmdDescr {
  uint8_t Token;     // 0x40 + command number
  uint8_t ArgKind;   // 0: four zero bytes; else the caller's word (1 length, 2 address or value, 3 other)
  uint8_t RespKind;  // RESP_*
};

enum : uint8_t { RESP_R1 = 0, RESP_R1B = 1, RESP_R2 = 2, RESP_R3 = 3, RESP_R7 = 4 };

// Indexes into _SdCmd of the commands the driver sends.
enum : int {
  CMD0 = 0, CMD1 = 1, CMD8 = 2, CMD9 = 3, CMD16 = 7, CMD17 = 8, CMD24 = 10, CMD55 = 24, CMD58 = 26, ACMD41 = 28,
};

constexpr SdCmdDescr _SdCmd[29] = {
  {0x40, 0, RESP_R1},  {0x41, 0, RESP_R1},  {0x48, 2, RESP_R7},  {0x49, 0, RESP_R1},  {0x4A, 0, RESP_R1},
  {0x4C, 0, RESP_R1},  {0x4D, 0, RESP_R2},  {0x50, 1, RESP_R1},  {0x51, 2, RESP_R1},  {0x52, 2, RESP_R1},
  {0x58, 2, RESP_R1},  {0x59, 2, RESP_R1},  {0x5B, 0, RESP_R1},  {0x5C, 2, RESP_R1B}, {0x5D, 2, RESP_R1B},
  {0x5E, 2, RESP_R1},  {0x60, 2, RESP_R1},  {0x61, 2, RESP_R1},  {0x62, 2, RESP_R1},  {0x63, 2, RESP_R1},
  {0x64, 2, RESP_R1},  {0x65, 2, RESP_R1},  {0x66, 3, RESP_R1B}, {0x6A, 3, RESP_R1B}, {0x77, 0, RESP_R1},
  {0x78, 0, RESP_R1},  {0x7A, 0, RESP_R3},  {0x7B, 3, RESP_R1},  {0x69, 2, RESP_R1},
};
static_assert(sizeof(SdCmdDescr) == 3);

// CSD value tables: rate exponent (TRAN_SPEED bits 2-0) in Hz, access time
// exponent (TAAC bits 2-0) in tenths of nanoseconds, and the mantissa code
// (bits 6-3 of either) as the mantissa times ten.
constexpr uint32_t _SdTransfExp[8]  = {10000, 100000, 1000000, 10000000, 0, 0, 0, 0};
constexpr uint32_t _SdAccessTime[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
constexpr uint32_t _SdCsdMant[16]   = {0, 10, 12, 13, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 70, 80};

// Results of the media initialisation.
enum : int { MEDIA_OK = 0, MEDIA_NO_CARD = 1, MEDIA_FAILED = 2, MEDIA_VOLTAGE = 5 };

constexpr uint32_t SD_BLOCK       = 512;
constexpr int      SD_INIT_TRIES  = 100;
constexpr uint32_t SD_TRY_PAUSE   = 50;    // ms between two initialisation attempts
constexpr int      SD_R1_POLL     = 8;     // bytes the card may take to answer a command
constexpr int      SD_CSD_POLL    = 8;     // bytes before the CSD's data token
constexpr int      SD_DRESP_POLL  = 10;    // bytes before a write's data response
constexpr uint8_t  SD_TOKEN_START = 0xFE;  // start of a single data block
constexpr uint8_t  SD_TOKEN_ERROR = 0x1F;  // 0x00..0x1F: data error token

constexpr int R1_IDLE    = 0x01;
constexpr int R1_ILLEGAL = 0x04;
constexpr uint32_t OCR_READY     = 1u << 31;
constexpr uint32_t OCR_CCS       = 1u << 30;
constexpr uint32_t OCR_2V9_3V4   = 0x1Fu << 17;
constexpr uint32_t ACMD41_HCS    = 1u << 30;
constexpr uint32_t CMD8_CHECK    = 0x1AA;  // 2.7-3.6 V, pattern 0xAA
constexpr uint32_t CMD8_REFUSED  = 0x0AA;  // pattern echoed without the voltage
constexpr uint32_t CMD8_ECHO     = 0x1FF;

uint32_t _bSdPermWriteProtect;

void Release() {
  SdChipSelect(0);
  SdTranserByte(0xFF);
}

// Sends command idx and returns its R1 (R2: R1 x 256 + the second byte),
// or -1 when the card did not answer. R3 and R7 leave their four bytes in
// *arg. The card stays selected.
int _SdSendCmd(int idx, uint32_t* arg) {
  const SdCmdDescr& cmd = _SdCmd[idx];
  SdChipSelect(1);
  SdTranserByte(cmd.Token);
  uint32_t word = cmd.ArgKind != 0 ? *arg : 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    SdTranserByte(static_cast<uint8_t>(word >> shift));
  }
  // Only CMD0 and CMD8 are checked by a card in SPI mode: their CRC7 with
  // the end bit.
  SdTranserByte(idx == CMD0 ? 0x95 : idx == CMD8 ? 0x87 : 0xFF);

  int r1 = 0xFF;
  for (int n = 0; n < SD_R1_POLL && r1 == 0xFF; ++n) {
    r1 = SdTranserByte(0xFF);
  }
  if (r1 == 0xFF) {
    SdTranserByte(0xFF);
    Release();
    return -1;
  }
  switch (cmd.RespKind) {
    case RESP_R2:
      return r1 * 256 + SdTranserByte(0xFF);
    case RESP_R3:
    case RESP_R7: {
      uint32_t value = 0;
      for (int n = 0; n < 4; ++n) {
        value = (value << 8) | SdTranserByte(0xFF);
      }
      *arg = value;
      return r1;
    }
    case RESP_R1B:
      for (uint32_t n = 0; n < _Twr && SdTranserByte(0xFF) != 0xFF; ++n) {
      }
      return r1;
    default:
      return r1;
  }
}

// Sends command idx and releases the card at once.
int SendAndRelease(int idx, uint32_t* arg) {
  int r1 = _SdSendCmd(idx, arg);
  Release();
  return r1;
}

// Any R1 bit other than idle: an error, or no answer (-1).
bool R1Error(int r1) {
  return (r1 & ~R1_IDLE) != 0;
}

uint32_t CsdBits(int byte, int low, int width) {
  return (_SdSdCsd[byte] >> low) & ((1u << width) - 1u);
}

void _SdCsdImplemet() {
  DiskCtrlBlock& dcb = _SdDskCtrlBlk;
  uint32_t f = SdSetClockFreq(_SdTransfExp[CsdBits(3, 0, 3)] * _SdCsdMant[CsdBits(3, 3, 4)]);
  if (f == SD_RATE_NONE) {
    // No divider fits the card's rate: the clock stays where it was, and
    // the budgets follow that clock.
    f = SdGetClockFreq();
  }
  if (dcb.CardKind != SD_KIND_MMC) {
    _Tnac = (f / 1000) * 100;  // 100 ms of clocks, in bytes polled
    _Twr  = (f / 1000) * 250;  // 250 ms
  } else {
    uint32_t t = _SdAccessTime[CsdBits(1, 0, 3)] * _SdCsdMant[CsdBits(1, 3, 4)];
    _Tnac = static_cast<uint32_t>(((t / 10000) * uint64_t{f}) / 100000) + CsdBits(2, 0, 8) * 1000;
    _Twr  = _Tnac << CsdBits(12, 2, 3);
  }

  dcb.BlockLen = 1u << CsdBits(5, 0, 4);
  if (_bHC != 0) {
    uint32_t cSize = (CsdBits(7, 0, 4) << 16) | (CsdBits(8, 0, 8) << 8) | CsdBits(9, 0, 8);
    dcb.BlockCount = (cSize + 1) * 1024;
  } else {
    uint32_t cSize = (CsdBits(6, 0, 2) << 10) | (CsdBits(7, 0, 8) << 2) | CsdBits(8, 6, 2);
    uint32_t mult  = (CsdBits(9, 0, 2) << 1) | CsdBits(10, 7, 1);
    dcb.BlockCount = (cSize + 1) << (mult + 2);
  }
  if (dcb.BlockLen != SD_BLOCK) {
    dcb.BlockCount *= dcb.BlockLen / SD_BLOCK;
    dcb.BlockLen = SD_BLOCK;
  }
  _bSdPermWriteProtect = CsdBits(14, 5, 1) | CsdBits(14, 4, 1);
  dcb.WriteLocked = SdWriteProtect() != 0 || _bSdPermWriteProtect != 0 ? 1 : 0;
}

// Reads the CSD after CMD9 answered; the card is still selected.
int ReadCsd() {
  for (int n = 0; n < SD_CSD_POLL; ++n) {
    uint8_t token = SdTranserByte(0xFF);
    if (token <= SD_TOKEN_ERROR) break;
    if (token == SD_TOKEN_START) {
      SdReceiveBlock(_SdSdCsd, sizeof _SdSdCsd);
      SdTranserByte(0xFF);
      SdTranserByte(0xFF);
      Release();
      return MEDIA_OK;
    }
  }
  Release();
  return MEDIA_FAILED;
}

// SD cards: CMD8, CMD58, then ACMD41 until the card is ready; on the way
// the card shows whether it is an SD card of version 1 or 2, or an MMC.
int IdentifySd() {
  DiskCtrlBlock& dcb = _SdDskCtrlBlk;
  for (int attempt = 0; attempt < SD_INIT_TRIES; ++attempt) {
    uint32_t arg = CMD8_CHECK;
    int r1 = SendAndRelease(CMD8, &arg);
    if ((r1 & R1_ILLEGAL) != 0) {
      dcb.CardKind = SD_KIND_SD1;
    } else if ((arg & CMD8_ECHO) == CMD8_REFUSED) {
      return MEDIA_VOLTAGE;
    }

    uint32_t ocr = 0;
    r1 = SendAndRelease(CMD58, &ocr);
    if ((ocr & OCR_READY) == 0 && R1Error(r1)) return MEDIA_FAILED;
    if ((ocr & OCR_2V9_3V4) == 0) return MEDIA_VOLTAGE;

    SendAndRelease(CMD55, &arg);
    arg = dcb.CardKind == SD_KIND_SD2 ? ACMD41_HCS : 0;
    r1 = SendAndRelease(ACMD41, &arg);
    if ((r1 & R1_ILLEGAL) != 0) {
      dcb.CardKind = SD_KIND_MMC;
      return MEDIA_OK;
    }
    if (r1 == 0) {
      r1 = SendAndRelease(CMD58, &ocr);
      if (R1Error(r1)) return MEDIA_FAILED;
      _bHC = (ocr & OCR_CCS) != 0 ? 1 : 0;
      return MEDIA_OK;
    }
    SdDly_1ms(SD_TRY_PAUSE);
  }
  return MEDIA_FAILED;
}

int IdentifyMmc() {
  for (int attempt = 0; attempt < SD_INIT_TRIES; ++attempt) {
    uint32_t arg = 0;
    if (SendAndRelease(CMD1, &arg) == 0) return MEDIA_OK;
    SdDly_1ms(SD_TRY_PAUSE);
  }
  return MEDIA_FAILED;
}

int _SdInitMedia() {
  DiskCtrlBlock& dcb = _SdDskCtrlBlk;
  _Tnac = 1;
  if (SdPresent() == 0) {
    SdPowerOff();
    return MEDIA_NO_CARD;
  }
  SdSetClockFreq(SD_INIT_RATE);
  SdPowerOn();
  SdChipSelect(0);
  for (int n = 0; n < 11; ++n) {
    SdTranserByte(0xFF);
  }

  uint32_t arg = 0;
  if (SendAndRelease(CMD0, &arg) != R1_IDLE) return MEDIA_FAILED;

  dcb.CardKind = SD_KIND_SD2;
  _bHC = 0;
  int result = IdentifySd();
  if (result == MEDIA_OK && dcb.CardKind == SD_KIND_MMC) {
    result = IdentifyMmc();
  }
  if (result != MEDIA_OK) return result;

  if (_SdSendCmd(CMD9, &arg) != 0) {
    Release();
    return MEDIA_FAILED;
  }
  if (ReadCsd() != MEDIA_OK) return MEDIA_FAILED;
  _SdCsdImplemet();

  arg = dcb.BlockLen;
  return SendAndRelease(CMD16, &arg) == 0 ? MEDIA_OK : MEDIA_FAILED;
}

// The failure code stored and returned by a transfer.
int Fail(uint8_t status) {
  _SdDskCtrlBlk.Status = status;
  return status;
}

// After CMD17 answered: polls for the data token. SD_OK when the data
// follows; otherwise the card is released and the failure code returned.
int AwaitReadToken() {
  for (uint32_t n = 0; n < _Tnac; ++n) {
    uint8_t token = SdTranserByte(0xFF);
    if (token == SD_TOKEN_START) return SD_OK;
    if (token <= SD_TOKEN_ERROR) {
      Release();
      return SD_DATA_ERROR;
    }
  }
  Release();
  return SD_CMD_ERROR;
}

int WriteBlock(const uint8_t* data, uint32_t address) {
  if (_SdSendCmd(CMD24, &address) != 0) {
    Release();
    return SD_CMD_ERROR;
  }
  SdTranserByte(0xFF);
  SdTranserByte(SD_TOKEN_START);
  SdSendBlock(data, SD_BLOCK);
  SdTranserByte(0xFF);
  bool accepted = false;
  for (int n = 0; n < SD_DRESP_POLL && !accepted; ++n) {
    accepted = (SdTranserByte(0xFF) & 0x1F) == 0x05;
  }
  if (!accepted) {
    Release();
    return SD_DATA_ERROR;
  }
  bool ready = false;
  for (uint32_t n = 0; n < _Twr && !ready; ++n) {
    ready = SdTranserByte(0xFF) == 0xFF;
  }
  Release();
  return ready ? SD_OK : SD_CMD_ERROR;
}

int ReadBlock(uint8_t* data, uint32_t address, bool verify) {
  if (_SdSendCmd(CMD17, &address) != 0) {
    Release();
    return SD_CMD_ERROR;
  }
  int token = AwaitReadToken();
  if (token != SD_OK) return token;
  uint8_t differ = 0;
  for (uint32_t i = 0; i < SD_BLOCK; ++i) {
    uint8_t byte = SdTranserByte(0xFF);
    if (verify) {
      data[i] ^= byte;
      differ |= data[i];
    } else {
      data[i] = byte;
    }
  }
  SdTranserByte(0xFF);
  SdTranserByte(0xFF);
  Release();
  return differ != 0 ? SD_NO_CARD : SD_OK;
}

}  // namespace

DiskCtrlBlock _SdDskCtrlBlk;
uint8_t       _SdSdCsd[16];
uint32_t      _Tnac;
uint32_t      _Twr;
uint32_t      _bHC;

int SdDiskInit(void) {
  DiskCtrlBlock& dcb = _SdDskCtrlBlk;
  dcb.BlockLen   = 0;
  dcb.BlockCount = 0;
  SdInit();
  switch (_SdInitMedia()) {
    case MEDIA_OK:
      dcb.Changed = 1;
      dcb.Status  = SD_OK;
      return 0;
    case MEDIA_FAILED:
      dcb.Status = SD_CMD_ERROR;
      return 1;
    default:
      dcb.Status = SD_NO_CARD;
      return 1;
  }
}

DiskCtrlBlock* SdGetDiskCtrlBkl(void) {
  return &_SdDskCtrlBlk;
}

int SdDiskIO(uint8_t* buffer, uint32_t first, uint32_t count, int operation) {
  DiskCtrlBlock& dcb = _SdDskCtrlBlk;
  // The sticky status first: without a card the capacity is 0 too, and the
  // caller must learn that the card is not ready rather than out of range.
  if (dcb.Status != SD_OK) return dcb.Status;
  // Written so that first + count cannot wrap past the capacity.
  if (buffer == nullptr || first >= dcb.BlockCount || count > dcb.BlockCount - first) return SD_BAD_REQUEST;
  if ((operation == SD_OP_WRITE && dcb.WriteLocked != 0) || operation > SD_OP_VERIFY || operation < 0) {
    return SD_BAD_REQUEST;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t block   = first + i;
    uint32_t address = _bHC != 0 ? block : block * dcb.BlockLen;
    uint8_t* data    = buffer + i * SD_BLOCK;
    int result = operation == SD_OP_WRITE ? WriteBlock(data, address)
                                          : ReadBlock(data, address, operation == SD_OP_VERIFY);
    if (result != SD_OK) return Fail(static_cast<uint8_t>(result));
  }
  return dcb.Status;
}
