// Test support for the FAT library on the host: drive 0 over an image file
// (sparse, so large volumes cost little), hooks that count what the library
// asks of them and can be told to refuse, a fixed clock, and the real FAT
// tools (dosfstools, mtools) on the same image file (FatTools.h).
#ifndef FAT_TEST_DISK_H
#define FAT_TEST_DISK_H

#include <stdint.h>

#include <string>
#include <vector>

#include "FatTools.h"
#include "diskio.h"
#include "ff.h"

namespace fattest {

constexpr DWORD NO_FAIL = 0xFFFFFFFF;

struct DiskState {
  int      fd = -1;
  DWORD    sectors = 0;       // what GET_SECTOR_COUNT reports
  bool     present = true;    // false: disk_initialize reports STA_NOINIT
  bool     initialised = false;
  bool     protect = false;   // STA_PROTECT
  DWORD    fail_from = NO_FAIL; // transfers touching this sector or later fail
  unsigned inits = 0, reads = 0, writes = 0;
};
extern DiskState g_Disk;

struct HookState {
  int  created = 0, deleted = 0, granted = 0, released = 0;
  int  buffers = 0;           // work buffers handed out and not yet freed
  bool refuse_grant = false, refuse_delete = false, refuse_create = false, refuse_alloc = false;
};
extern HookState g_Hooks;

// The work area the tests register: it outlives every test, so a test that
// stops early leaves no registration of memory that is gone.
extern FATFS g_Fs;

// The clock of every time stamp: 5 March 2014, 12:34:56.
constexpr DWORD TEST_FATTIME = (34u << 25) | (3u << 21) | (5u << 16) | (12u << 11) | (34u << 5) | 28u;

// A fresh path for an image file of this test (under the test's temp dir).
std::string image_path(const std::string& stem);
// Drive 0 becomes the image file (made sparse with the given size, or an
// existing one with size 0); the disk and hook states start afresh, with
// nothing registered.
bool attach(const std::string& path, uint64_t create_bytes = 0);
void detach();

// FILINFO with room for a long name.
struct FatInfo {
  FILINFO info;
  char lfn[_MAX_LFN + 1];
  FatInfo() : info{} {
    info.lfname = lfn;
    info.lfsize = sizeof lfn;
  }
};

// The entry's name as the caller gave it: the long name, or the short one.
std::string FatEntryName(const FILINFO& fi);

// The names a directory lists through f_readdir (long name, else short), in
// its order; "<opendir failed>" alone if it cannot be opened.
std::vector<std::string> list_names(const char* path);

} // namespace fattest

#endif
