// Disk I/O layer of the STM32F4-Discovery: drive 0 is the SD card on the
// SDIO interface (STM32F4_DISC/stm32f4_discovery_sdio_sd.h), in 512-byte
// sectors.
//
// The card driver takes byte addresses of 32 bits and gives the capacity as
// a 32-bit byte count, so only the first 4 GiB of a card can be reached: the
// drive reports at most the 2^23 sectors below 4 GiB (the byte address of the
// last, 0xFFFFFE00, still fits) and refuses requests beyond what it reports
// (RES_PARERR) rather than let an address wrap to the start of the card.
//
// Every transfer ends when the card is back in its transfer state, polled
// for at most STATUS_WAIT_US (counted in the pauses between polls, so the
// bound holds however fast a poll is): a card that never gets there (it was
// removed) fails the transfer instead of holding the caller for ever.
#include "diskio.h"
#include "diskio_ioctl.h"

#include "busy_delay.h"
#include "stm32f4_discovery_sdio_sd.h"
#include "stm32f4xx.h"

namespace {

constexpr uint32_t STATUS_WAIT_US  = 500000;  // over a write's programming time
constexpr uint32_t STATUS_PAUSE_US = 1;

bool g_WasInit;

bool Ready(BYTE drive) {
  return drive == 0 && g_WasInit;
}

constexpr DWORD REACHABLE_SECTORS = 1u << 23;  // 4 GiB of 32-bit byte addresses

// The sectors the drive offers: the card's capacity, which the driver gives
// as at most 0xFFFFFFFF bytes (a card of 4 GiB or more: all 2^23 sectors
// whose byte address fits).
DWORD SectorCount(const SD_CardInfo& card) {
  return card.CardCapacity == 0xFFFFFFFFu ? REACHABLE_SECTORS : card.CardCapacity / DISK_SECTOR_BYTES;
}

DRESULT Transfer(bool read, BYTE drive, BYTE* buff, DWORD sector, UINT count) {
  if (!Ready(drive)) return RES_PARERR;
  if (count == 0) return RES_OK;
  SD_CardInfo card;
  SD_GetCardInfo(&card);
  DWORD sectors = SectorCount(card);
  if (sector >= sectors || count > sectors - sector) return RES_PARERR;

  uint32_t addr = sector * DISK_SECTOR_BYTES;
  SD_Error result;
  if (read) {
    SD_ReadMultiBlocks(buff, addr, DISK_SECTOR_BYTES, count);
    result = SD_WaitReadOperation();
  } else {
    SD_WriteMultiBlocks(buff, addr, DISK_SECTOR_BYTES, count);
    result = SD_WaitWriteOperation();
  }
  if (!BusyPollUs(STATUS_WAIT_US, STATUS_PAUSE_US, [] { return SD_GetStatus() == SD_TRANSFER_OK; })) {
    return RES_ERROR;
  }
  return result == SD_OK ? RES_OK : RES_ERROR;
}

}  // namespace

DSTATUS disk_initialize(BYTE) {
  // One bit of pre-emption priority from here on, for every interrupt of
  // the program; the card's interrupt the most urgent.
  NVIC_PriorityGroupConfig(NVIC_PriorityGroup_1);
  const NVIC_InitTypeDef irq = {SDIO_IRQn, 0, 0, ENABLE};
  NVIC_Init(&irq);
  g_WasInit = SD_Init() == SD_OK;
  return g_WasInit ? 0 : STA_NOINIT;
}

DSTATUS disk_status(BYTE drive) {
  return Ready(drive) ? 0 : STA_NOINIT;
}

DRESULT disk_read(BYTE drive, BYTE* buff, DWORD sector, UINT count) {
  return Transfer(true, drive, buff, sector, count);
}

DRESULT disk_write(BYTE drive, const BYTE* buff, DWORD sector, UINT count) {
  return Transfer(false, drive, const_cast<BYTE*>(buff), sector, count);
}

DRESULT disk_ioctl(BYTE drive, BYTE cmd, void* buff) {
  if (!Ready(drive)) return RES_NOTRDY;
  SD_CardInfo card;
  SD_GetCardInfo(&card);
  return DiskIoctlAnswer(cmd, buff, SectorCount(card), card.CardBlockSize);
}
