// The FAT library on the target: a 64 KiB RAM disk is formatted (FAT12),
// filled with a directory and files with long names, listed, read back,
// renamed and emptied again, with the hooks reduced to what one task
// needs. It shows the library's records and arithmetic work with the
// target's 32-bit types and alignment.
#include <stdlib.h>
#include <string.h>

#include "TargetTest.h"
#include "diskio.h"
#include "ff.h"

namespace {

// 128 sectors of 512 bytes give the 64 KiB. The range checks and the size reported to the library
// both use this constant, so the formatted volume cannot outgrow the array.
constexpr DWORD SECTORS = 128;
BYTE g_RamDisk[SECTORS][512];
FATFS g_Vol;

// One byte pattern per file, never a whole run of the same byte.
BYTE pattern(UINT i, UINT seed) {
  // i * 7 + seed alone repeats every 256 bytes and would make all sectors alike. Adding the sector
  // index tells them apart: with seed 1, byte 0 is 1 and byte 512 is 2, so a swapped sector fails
  // the comparison.
  return BYTE(i * 7 + seed + (i >> 9));
}

} // namespace

extern "C" {

DSTATUS disk_initialize(BYTE pdrv) {
  return pdrv == 0 ? 0 : STA_NOINIT;
}

DSTATUS disk_status(BYTE pdrv) {
  return pdrv == 0 ? 0 : STA_NOINIT;
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, DWORD sector, UINT count) {
  if (pdrv != 0 || sector + count > SECTORS) return RES_PARERR;
  memcpy(buff, g_RamDisk[sector], count * 512);
  return RES_OK;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, DWORD sector, UINT count) {
  if (pdrv != 0 || sector + count > SECTORS) return RES_PARERR;
  memcpy(g_RamDisk[sector], buff, count * 512);
  return RES_OK;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
  if (pdrv != 0) return RES_PARERR;
  // The library takes the volume's size from here when formatting. CTRL_SYNC has nothing to flush,
  // as writes land in the array at once.
  if (cmd == GET_SECTOR_COUNT) *static_cast<DWORD*>(buff) = SECTORS;
  return cmd == CTRL_SYNC || cmd == GET_SECTOR_COUNT ? RES_OK : RES_PARERR;
}

DWORD get_fattime(void) {
  // Packed FAT time stamp: the year counts from 1980 and seconds are in units of two, so 15 means
  // 30. It is constant so that the listing can compare a file's date with the upper 16 bits.
  return (34u << 25) | (3u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u;
}

int ff_cre_syncobj(BYTE, _SYNC_t* sobj) {
  *sobj = nullptr;
  return 1;
}

int ff_del_syncobj(_SYNC_t) {
  return 1;
}

int ff_req_grant(_SYNC_t) {
  return 1;
}

void ff_rel_grant(_SYNC_t) {}

void* ff_memalloc(UINT msize) {
  return malloc(msize);
}

void ff_memfree(void* mblock) {
  free(mblock);
}

} // extern "C"

int main() {
  TTcheck(f_mount(&g_Vol, "0:", 0) == FR_OK, "registered");
  TTcheck(f_mkfs("0:", 1, 0) == FR_OK, "formatted");
  TTcheck(f_mkdir("Long directory name") == FR_OK, "directory made");
  // Mounting with option 0 only registers the work area; the first access, f_mkdir, reads the
  // volume, so the type is checked after it.
  TTcheck(g_Vol.fs_type == 12, "FAT12 on 64 KiB");

  static BYTE buf[3000];
  for (UINT i = 0; i < sizeof buf; i++) buf[i] = pattern(i, 1);
  FIL f;
  UINT n = 0;
  bool ok = f_open(&f, "Long directory name/A file with a long name.bin", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK;
  ok = ok && f_write(&f, buf, 1000, &n) == FR_OK && n == 1000;
  // Starts inside a sector, at byte 488 of the second: 24 bytes complete it, three whole sectors
  // follow and 440 bytes remain, so partial and whole transfers both run.
  ok = ok && f_write(&f, buf + 1000, 2000, &n) == FR_OK && n == 2000;
  ok = ok && f_close(&f) == FR_OK;
  TTcheck(ok, "3000 bytes written in two parts");

  TTcheck(f_chdir("Long directory name") == FR_OK, "changed directory");
  char cwd[64];
  TTcheck(f_getcwd(cwd, sizeof cwd) == FR_OK && !strcmp(cwd, "/Long directory name"), "current directory");
  // Cleared so that the pattern left from writing cannot pass for data read back.
  memset(buf, 0, sizeof buf);
  ok = f_open(&f, "a file WITH a long name.BIN", FA_READ) == FR_OK;
  ok = ok && f_read(&f, buf, sizeof buf, &n) == FR_OK && n == sizeof buf;
  for (UINT i = 0; i < sizeof buf; i++) ok = ok && buf[i] == pattern(i, 1);
  ok = ok && f_close(&f) == FR_OK;
  TTcheck(ok, "read back by its name in another case");

  DIR d;
  static char lfn[256];
  FILINFO fi{};
  fi.lfname = lfn;
  fi.lfsize = sizeof lfn;
  int entries = 0;
  bool found = false;
  if (f_opendir(&d, "") == FR_OK) {
    // An empty name marks the end of the directory.
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
      entries++;
      found = found || (!strcmp(lfn, "A file with a long name.bin") && fi.fsize == 3000 &&
                        fi.fdate == (get_fattime() >> 16));
    }
    f_closedir(&d);
  }
  TTcheck(entries == 3 && found, "listed with \".\", \"..\" and its long name");

  TTcheck(f_rename("A file with a long name.bin", "../moved.bin") == FR_OK, "moved to the root");
  // The rename has to come first, since a directory that still has entries cannot be removed.
  TTcheck(f_chdir("/") == FR_OK && f_unlink("Long directory name") == FR_OK, "empty directory removed");
  DWORD free1 = 0;
  FATFS* fs = nullptr;
  TTcheck(f_getfree("", &free1, &fs) == FR_OK && fs == &g_Vol, "free clusters counted");
  TTcheck(f_unlink("moved.bin") == FR_OK, "file removed");
  DWORD free2 = 0;
  // 3000 bytes round up to 6 sectors, divided by the sectors per cluster.
  TTcheck(f_getfree("", &free2, &fs) == FR_OK && free2 == free1 + (3000 + 511) / 512 / fs->csize,
          "its clusters are free again");
  TTcheck(f_mount(nullptr, "0:", 0) == FR_OK, "unregistered");
  TTdone();
}
