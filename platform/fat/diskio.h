// What the FAT library needs of the storage medium: the disk functions and
// the clock, supplied by the program's disk I/O layer. The library calls
// them while it holds the volume's sync object, so they are never entered
// twice at once. Sectors are 512 bytes.
#ifndef DISKIO_H
#define DISKIO_H

#include "ff.h"

extern "C" {

// Status bits of disk_initialize and disk_status.
typedef BYTE DSTATUS;
constexpr DSTATUS STA_NOINIT  = 0x01;  // not initialised
constexpr DSTATUS STA_NODISK  = 0x02;  // no medium
constexpr DSTATUS STA_PROTECT = 0x04;  // write-protected

// Results of the transfer and control functions.
enum DRESULT {
  RES_OK = 0,   // done
  RES_ERROR,    // read/write error
  RES_WRPRT,    // write-protected
  RES_NOTRDY,   // not ready
  RES_PARERR    // invalid parameter
};

// Commands of disk_ioctl.
constexpr BYTE CTRL_SYNC         = 0;  // finish pending writes
constexpr BYTE GET_SECTOR_COUNT  = 1;  // DWORD: sectors on the drive
constexpr BYTE GET_SECTOR_SIZE   = 2;  // WORD: bytes per sector
constexpr BYTE GET_BLOCK_SIZE    = 3;  // DWORD: erase block in sectors
constexpr BYTE CTRL_ERASE_SECTOR = 4;  // DWORD[2]: erase a range

DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, DWORD sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, DWORD sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

// The time stamp of new and written entries: bits 31-25 year - 1980,
// 24-21 month, 20-16 day, 15-11 hour, 10-5 minute, 4-0 seconds / 2.
DWORD get_fattime(void);

} // extern "C"

#endif
