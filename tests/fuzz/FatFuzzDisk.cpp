// Drive 0 of the fuzz target: a sparse disk made from the fuzz input.
#include "FatFuzzDisk.h"

#include "FatTestDisk.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

constexpr uint32_t kMinSectors = 16;
constexpr uint32_t kMaxSectors = 1u << 18;

uint32_t Le(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::string g_Path;

void RemoveImage() { unlink(g_Path.c_str()); }

}  // namespace

bool FatFuzzDiskLoad(const uint8_t* data, size_t size, uint8_t* ops) {
  if (size < 5) return false;
  if (g_Path.empty()) {
    g_Path = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/fat_fuzz_") +
             std::to_string(getpid()) + ".img";
    std::atexit(RemoveImage);
  }
  uint32_t sectors = Le(data, 4);
  if (sectors < kMinSectors) sectors = kMinSectors;
  if (sectors > kMaxSectors) sectors = kMaxSectors;
  *ops = data[4];
  if (!fattest::attach(g_Path, uint64_t{sectors} * 512)) return false;
  size_t at = 5;
  while (at + 6 <= size) {
    uint32_t lba = Le(data + at, 4);
    size_t n = Le(data + at + 4, 2);
    at += 6;
    if (n > 512) n = 512;
    if (n > size - at) n = size - at;
    if (lba < sectors) {
      static const uint8_t zero[512] = {};
      // The record's bytes, then zeros to the end of the sector: an earlier
      // record for it leaves nothing behind.
      if (pwrite(fattest::g_Disk.fd, data + at, n, off_t{lba} * 512) != static_cast<ssize_t>(n) ||
          pwrite(fattest::g_Disk.fd, zero, 512 - n, off_t{lba} * 512 + static_cast<off_t>(n)) !=
              static_cast<ssize_t>(512 - n)) {
        return false;
      }
    }
    at += n;
  }
  return true;
}
