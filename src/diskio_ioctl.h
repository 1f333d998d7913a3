// The answers of disk_ioctl that both boards' disk I/O layers give alike,
// from what each knows of its card: writes are complete when disk_write
// returns, sectors are 512 bytes, and erasing is not offered.
#ifndef DISKIO_IOCTL_H
#define DISKIO_IOCTL_H

#include "diskio.h"

constexpr UINT DISK_SECTOR_BYTES = 512;

inline DRESULT DiskIoctlAnswer(BYTE cmd, void* buff, DWORD sectors, DWORD eraseBlockBytes) {
  switch (cmd) {
  case CTRL_SYNC:
    return RES_OK;
  case GET_SECTOR_COUNT:
    *static_cast<DWORD*>(buff) = sectors;
    return RES_OK;
  case GET_SECTOR_SIZE:
    *static_cast<WORD*>(buff) = DISK_SECTOR_BYTES;
    return RES_OK;
  case GET_BLOCK_SIZE:
    *static_cast<DWORD*>(buff) = eraseBlockBytes / DISK_SECTOR_BYTES;
    return RES_OK;
  case CTRL_ERASE_SECTOR:
    return RES_ERROR;
  default:
    return RES_PARERR;
  }
}

#endif
