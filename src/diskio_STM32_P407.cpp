// The FAT library's disk functions on the STM32-P407: drive 0 is the SD card
// in SPI mode (stm32_p407_sd_spi_mode.h), one 512-byte sector per driver
// call; time stamps come from the real-time clock (src/fattime.cpp).
//
// A card error sticks in the driver: every later read and write of the
// mount fails with RES_ERROR while disk_status still says ready, until the
// next mount initialises the card again.
#include "diskio.h"
#include "diskio_ioctl.h"
#include "stm32_p407_sd_spi_mode.h"
#include "stm32f4xx.h"

namespace {

constexpr int  SD_INIT_TRIES = 10;

int g_WasInit;  // drive 0 initialised by the last disk_initialize

bool Ready(BYTE pdrv) {
  return pdrv == 0 && g_WasInit != 0;
}

// count sectors from sector, one driver call each, stopping at the first
// failure.
DRESULT Transfer(BYTE pdrv, BYTE* buff, DWORD sector, UINT count, int operation) {
  if (!Ready(pdrv)) return RES_PARERR;
  for (UINT i = 0; i < count; ++i) {
    if (SdDiskIO(buff + i * DISK_SECTOR_BYTES, sector + i, 1, operation) != SD_OK) return RES_ERROR;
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
  return DiskIoctlAnswer(cmd, buff, dcb.BlockCount, dcb.BlockLen);
}

}  // extern "C"
