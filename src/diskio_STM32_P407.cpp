// The FAT library's disk functions on the STM32-P407: drive 0 is the SD card
// in SPI mode (stm32_p407_sd_spi_mode.h), one 512-byte sector per driver
// call; time stamps come from the real-time clock.
//
// A card error sticks in the driver: every later read and write of the
// mount fails with RES_ERROR while disk_status still says ready, until the
// next mount initialises the card again.
#include "diskio.h"
#include "stm32_p407_sd_spi_mode.h"
#include "stm32f4xx.h"

namespace {

constexpr int  SD_INIT_TRIES = 10;
constexpr UINT SECTOR = 512;

int g_WasInit;  // drive 0 initialised by the last disk_initialize

bool Ready(BYTE pdrv) {
  return pdrv == 0 && g_WasInit != 0;
}

// count sectors from sector, one driver call each, stopping at the first
// failure.
DRESULT Transfer(BYTE pdrv, BYTE* buff, DWORD sector, UINT count, int operation) {
  if (!Ready(pdrv)) return RES_PARERR;
  for (UINT i = 0; i < count; ++i) {
    if (SdDiskIO(buff + i * SECTOR, sector + i, 1, operation) != SD_OK) return RES_ERROR;
  }
  return RES_OK;
}

}  // namespace

extern "C" {

DSTATUS disk_initialize(BYTE) {
  bool ok = false;
  for (int n = 0; n < SD_INIT_TRIES && !ok; ++n) {
    ok = SdDiskInit() == 0;
  }
  g_WasInit = ok ? 1 : 0;
  return ok ? 0 : STA_NOINIT;
}

DSTATUS disk_status(BYTE pdrv) {
  return Ready(pdrv) ? 0 : STA_NOINIT;
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, DWORD sector, UINT count) {
  return Transfer(pdrv, buff, sector, count, SD_OP_READ);
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, DWORD sector, UINT count) {
  // A write only reads the buffer.
  return Transfer(pdrv, const_cast<BYTE*>(buff), sector, count, SD_OP_WRITE);
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
  if (!Ready(pdrv)) return RES_NOTRDY;
  const DiskCtrlBlock& dcb = *SdGetDiskCtrlBkl();
  switch (cmd) {
    case CTRL_SYNC:  // writes are complete when disk_write returns
      return RES_OK;
    case GET_SECTOR_COUNT:
      *static_cast<DWORD*>(buff) = dcb.BlockCount;
      return RES_OK;
    case GET_SECTOR_SIZE:
      *static_cast<WORD*>(buff) = SECTOR;
      return RES_OK;
    case GET_BLOCK_SIZE:
      *static_cast<DWORD*>(buff) = dcb.BlockLen / SECTOR;
      return RES_OK;
    case CTRL_ERASE_SECTOR:
      return RES_ERROR;
    default:
      return RES_PARERR;
  }
}

DWORD get_fattime(void) {
  RTC_TimeTypeDef time;
  RTC_DateTypeDef date;
  RTC_GetTime(RTC_Format_BIN, &time);
  RTC_GetDate(RTC_Format_BIN, &date);
  // The clock's year counts from 2000, the stamp's from 1980.
  return DWORD(date.RTC_Year + 20) << 25 | DWORD(date.RTC_Month) << 21 | DWORD(date.RTC_Date) << 16 |
         DWORD(time.RTC_Hours) << 11 | DWORD(time.RTC_Minutes) << 5 | DWORD(time.RTC_Seconds) >> 1;
}

}  // extern "C"
