// Fuzz target of the FAT library: mounts a corrupted volume and walks it.
//
// The input is a sparse disk (FatFuzzDisk.h): a sector count and the
// sectors that are not all zero. FAT32 needs at least 65525 clusters, far
// more than a fuzz input should carry, so only what the volume really holds
// is in the input and everything else reads as zero.
//
// Each run mounts drive 0, walks every directory (bounded depth and entries),
// reads every file (a bounded number of bytes), asks for the free space (a
// scan of the whole FAT, so once), and then makes a few changes: a new file,
// a new directory, a rename, a removal, a change of the current directory.
// It mounts again and walks once more, which reads back what the changes
// wrote. One input bit asks for f_mkfs on
// the disk first. Results are not judged: a corrupt volume may give any
// refusal. What must not happen is a crash, an access out of bounds, or a
// call that never returns (a cluster chain that loops), which libFuzzer's
// -timeout reports.
#include "FatFuzzDisk.h"
#include "FatTestDisk.h"
#include "ff.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A directory that contains itself (a cluster shared with an ancestor) makes
// the tree endless: the walk is bounded in depth, in entries per directory
// and in entries and bytes in all.
constexpr int kMaxDepth = 6;
constexpr int kMaxEntries = 64;
constexpr UINT kMaxFileBytes = 64 * 1024;

struct Found {
  std::string file;    // a file met on the walk, for the changes
  std::string dir;     // a directory met on the walk
  int entries = 400;   // entries still to visit
  UINT bytes = 256 * 1024;  // bytes still to read
};

void ReadFile(const std::string& path, Found* found) {
  FIL f;
  if (f_open(&f, path.c_str(), FA_READ) != FR_OK) return;
  static uint8_t buf[4096];
  UINT total = 0, br = 0;
  while (total < kMaxFileBytes && found->bytes >= sizeof buf && f_read(&f, buf, sizeof buf, &br) == FR_OK && br) {
    total += br;
    found->bytes -= br;
  }
  f_close(&f);
}

void Walk(const std::string& path, int depth, Found* found) {
  DIR dir;
  if (f_opendir(&dir, path.c_str()) != FR_OK) return;
  for (int n = 0; n < kMaxEntries && found->entries > 0; ++n, --found->entries) {
    fattest::FatInfo fi;
    if (f_readdir(&dir, &fi.info) != FR_OK || !fi.info.fname[0]) break;
    std::string name = fattest::FatEntryName(fi.info);
    if (name == "." || name == "..") continue;
    std::string child = path + "/" + name;
    FILINFO st{};
    f_stat(child.c_str(), &st);
    if (fi.info.fattrib & AM_DIR) {
      found->dir = child;
      if (depth < kMaxDepth) Walk(child, depth + 1, found);
    } else {
      found->file = child;
      ReadFile(child, found);
    }
  }
  f_closedir(&dir);
}

void Change(const Found& found, uint8_t ops) {
  static const uint8_t data[3000] = {1, 2, 3};
  FIL f;
  UINT bw;
  if (ops & 0x01 && f_open(&f, "/New file.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
    f_write(&f, data, sizeof data, &bw);
    f_close(&f);
  }
  if (ops & 0x02) f_mkdir("/New directory");
  if (ops & 0x04 && !found.file.empty()) f_rename(found.file.c_str(), "/New directory/moved");
  if (ops & 0x08 && !found.dir.empty()) {
    f_chdir(found.dir.c_str());
    char cwd[300];
    f_getcwd(cwd, sizeof cwd);
    f_mkdir("sub");
    f_chdir("/");
  }
  if (ops & 0x10 && !found.file.empty() && f_open(&f, found.file.c_str(), FA_READ | FA_WRITE) == FR_OK) {
    f_write(&f, data, sizeof data, &bw);
    f_close(&f);
  }
  if (ops & 0x20 && !found.dir.empty()) f_unlink(found.dir.c_str());
  if (ops & 0x40 && !found.file.empty()) f_unlink(found.file.c_str());
  if (!found.file.empty()) f_chmod(found.file.c_str(), AM_RDO, AM_RDO);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t ops = 0;
  if (!FatFuzzDiskLoad(data, size, &ops)) return 0;
  FATFS& fs = fattest::g_Fs;
  if (ops & 0x80) {
    f_mount(&fs, "", 0);
    f_mkfs("", 0, 0);
  }
  if (f_mount(&fs, "", 1) == FR_OK) {
    Found found;
    Walk("", 0, &found);
    DWORD free;
    FATFS* pfs;
    f_getfree("", &free, &pfs);
    Change(found, ops);
    f_mount(nullptr, "", 0);
    if (f_mount(&fs, "", 1) == FR_OK) {
      Found again;
      Walk("", 0, &again);
    }
  }
  f_mount(nullptr, "", 0);
  return 0;
}
