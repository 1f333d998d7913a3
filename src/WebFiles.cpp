/*
 * The same four calls go to the FAT library or the memory file system, chosen at compile time;
 * WEBmount returns only once the card's volume is mounted, so it comes before the first WEBopen.
 */
#include "WebFiles.h"

#include <stdio.h>

#if WEB_FILES_SD

namespace {
FATFS g_FileSys; // volume "0", mounted for the whole run
} // namespace

bool WEBopen(WebFile* f, const char* path) { return f_open(&f->Fat, path, FA_READ) == FR_OK; }

int WEBread(WebFile* f, char* buf, int count) {
  UINT n = 0;
  // A count below 0 must stop here, as the cast would turn it into a huge size.
  if (count <= 0 || f_read(&f->Fat, buf, static_cast<UINT>(count), &n) != FR_OK) return 0;
  return static_cast<int>(n);
}

void WEBclose(WebFile* f) { f_close(&f->Fat); }

void WEBmount(void) {
  bool failed = false;
  for (;;) {
    FRESULT r = f_mount(&g_FileSys, "0", 1);
    WEBprintLock();
    if (r != FR_OK) {
      puts("**** ERROR: Failed to mount the SD/MMC card");
      puts("            Retrying in 10 s");
      // Cleared so that an earlier signal cannot end the wait early; 2000 ticks at 200 Hz are 10
      // s.
      G_OStaskNow->Priv.Count = 0;
      Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, 2000);
      failed = true;
    } else if (failed) {
      puts("\n*** OK: SD/MMC card mounted\n");
    }
    WEBprintUnlock();
    if (r == FR_OK) return;
  }
}

#else

bool WEBopen(WebFile* f, const char* path) {
  f->Mem = fs_open(path);
  return f->Mem != nullptr;
}

int WEBread(WebFile* f, char* buf, int count) {
  int n = fs_read(f->Mem, buf, count);
  // A negative result becomes 0, so callers see end and error alike.
  return n < 0 ? 0 : n;
}

void WEBclose(WebFile* f) { fs_close(f->Mem); }

void WEBmount(void) {}

#endif
