// SD and MMC cards in the SPI mode of the SD standard, on the STM32-P407's
// slot (byte traffic through stm32_p407_sd_ll_spi.h).
//
// SdDiskInit identifies the card (SD version 2 high or standard capacity,
// SD version 1, MMC), reads its CSD and applies it: the fastest SPI clock
// the card allows, the polling budgets of reads and writes, the capacity in
// 512-byte blocks and write protection. SdDiskIO then moves 512-byte blocks.
// Everything is polled in the calling task; there is no locking, so callers
// serialise (the file system's volume lock does).
//
// A failure sticks: Status keeps its code and every SdDiskIO returns it,
// sending nothing, until the next SdDiskInit. A refused request (bad
// buffer, range, operation or a write to a protected card) returns
// SD_BAD_REQUEST and leaves Status as it was.
#ifndef STM32_P407_SD_SPI_MODE_H
#define STM32_P407_SD_SPI_MODE_H

#include <cstdint>

struct DiskCtrlBlock {
  uint32_t BlockCount;   // capacity in blocks of BlockLen bytes
  uint32_t BlockLen;     // 0 during initialisation, then 512
  uint8_t  Status;       // SD_OK or the code of the failure that stuck
  uint8_t  CardKind;     // SD_KIND_MMC, SD_KIND_SD1, SD_KIND_SD2
  uint32_t WriteLocked;  // writes are refused (CSD protection bits)
  uint32_t Changed;      // set by every successful initialisation, never cleared here
};

// Status codes (Status, and the results of SdDiskIO).
enum : uint8_t {
  SD_OK          = 0,
  SD_DATA_ERROR  = 1,  // error token on a read, written block not accepted
  SD_NO_CARD     = 2,  // no card or voltage refused; also a verify difference
  SD_BAD_REQUEST = 3,  // returned, never stored
  SD_CMD_ERROR   = 6,  // command failed or timed out, initialisation failed
};

enum : uint8_t { SD_KIND_MMC = 0, SD_KIND_SD1 = 1, SD_KIND_SD2 = 2 };

// Operations of SdDiskIO.
enum : int { SD_OP_WRITE = 0, SD_OP_READ = 1, SD_OP_VERIFY = 2 };

// 0 when a card is ready, else 1 (Status says why).
int SdDiskInit(void);
DiskCtrlBlock* SdGetDiskCtrlBkl(void);
// count blocks from block number first between buffer and card; a verify
// leaves the exclusive OR of card and buffer in the buffer (0 where equal).
int SdDiskIO(uint8_t* buffer, uint32_t first, uint32_t count, int operation);

// Driver state, readable by diagnostics and tests.
extern DiskCtrlBlock _SdDskCtrlBlk;
extern uint8_t       _SdSdCsd[16];  // CSD as received, byte 0 = bits 127..120
extern uint32_t      _Tnac;         // bytes polled for a read's data token
extern uint32_t      _Twr;          // bytes polled while the card is busy writing
extern uint32_t      _bHC;          // block-addressed (high capacity) card

#endif
