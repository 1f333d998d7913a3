// Sequential throughput of the FAT library on a RAM disk, beside mtools.
//
//   fat_bench [--quick]
//
// For a FAT16 and a FAT32 volume made by mkfs.fat (4 KiB clusters, in the
// first partition), and for several file and buffer sizes, the library
// writes a new file and reads it back through the test disk (FatTestDisk.h)
// over an image file in /dev/shm, which is memory. Each line gives the
// throughput of both directions and the sectors and disk calls per kilobyte
// of file. mcopy then writes and reads the same file on the same image; the
// last columns compare our best buffer size against it. mcopy's figure
// includes starting a shell and its process, which the larger files make
// small. Each figure is the best of three rounds of at least 0.2 s (mcopy:
// of three runs). --quick runs one small case, to show that the program
// works.
#include "FatTestDisk.h"
#include "ff.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using namespace fattest;

// Sectors moved, counted beside the test disk's call counts: the link
// wraps the disk functions (-Wl,--wrap) so that every call passes here.
namespace {
uint64_t g_SectorsMoved;
}

extern "C" {
DRESULT __real_disk_read(BYTE pdrv, BYTE* buff, DWORD sector, UINT count);
DRESULT __real_disk_write(BYTE pdrv, const BYTE* buff, DWORD sector, UINT count);

DRESULT __wrap_disk_read(BYTE pdrv, BYTE* buff, DWORD sector, UINT count) {
  g_SectorsMoved += count;
  return __real_disk_read(pdrv, buff, sector, count);
}

DRESULT __wrap_disk_write(BYTE pdrv, const BYTE* buff, DWORD sector, UINT count) {
  g_SectorsMoved += count;
  return __real_disk_write(pdrv, buff, sector, count);
}
}

namespace {

using Clock = std::chrono::steady_clock;

struct Figure {
  double mbps = 0;           // MiB per second
  double sectorsPerKib = 0;  // sectors read and written per KiB of file
  double callsPerKib = 0;    // disk_read and disk_write calls per KiB
};

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Writes (or reads back) size bytes through the library in buf-sized calls.
bool Transfer(bool write, uint32_t size, uint32_t buf) {
  static std::vector<uint8_t> data(1 << 20, 0x5A);
  FIL f;
  if (f_open(&f, "/BENCH.BIN", write ? FA_WRITE | FA_CREATE_ALWAYS : FA_READ) != FR_OK) return false;
  for (uint32_t done = 0; done < size;) {
    UINT n = std::min(buf, size - done), moved = 0;
    FRESULT r = write ? f_write(&f, data.data(), n, &moved) : f_read(&f, data.data(), n, &moved);
    if (r != FR_OK || moved != n) return false;
    done += n;
  }
  return f_close(&f) == FR_OK;
}

// The best of rounds of at least 0.2 s.
Figure Measure(bool write, uint32_t size, uint32_t buf) {
  Figure best;
  for (int round = 0; round < 3; ++round) {
    uint64_t sectors = g_SectorsMoved;
    unsigned calls = g_Disk.reads + g_Disk.writes;
    auto start = Clock::now();
    unsigned times = 0;
    do {
      if (!Transfer(write, size, buf)) {
        std::fprintf(stderr, "fat_bench: %s of %u bytes failed\n", write ? "write" : "read", size);
        std::exit(1);
      }
      ++times;
    } while (Seconds(start, Clock::now()) < 0.2);
    double s = Seconds(start, Clock::now());
    double kib = size / 1024.0 * times;
    best.mbps = std::max(best.mbps, static_cast<double>(size) * times / s / (1 << 20));
    best.sectorsPerKib = static_cast<double>(g_SectorsMoved - sectors) / kib;
    best.callsPerKib = (g_Disk.reads + g_Disk.writes - calls) / kib;
  }
  return best;
}

// mcopy into and out of the image file: the best of three, MiB/s.
double Mcopy(const std::string& image, const std::string& host, bool write, uint32_t size) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    int rc = write ? tool("mcopy -o -i " + quote(image) + " " + quote(host) + " ::/MTOOLS.BIN")
                   : tool("mcopy -o -i " + quote(image) + " ::/MTOOLS.BIN " + quote(host + ".back"));
    double s = Seconds(start, Clock::now());
    if (rc != 0) {
      std::fprintf(stderr, "fat_bench: mcopy failed (%d)\n", rc);
      std::exit(1);
    }
    best = std::max(best, size / s / (1 << 20));
  }
  return best;
}

struct Volume {
  const char* name;
  uint64_t diskBytes;
  const char* fatBits;
};

void Bench(const Volume& v, const std::vector<uint32_t>& sizes, const std::vector<uint32_t>& bufs) {
  std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string image = dir + "/fat_bench_" + std::to_string(getpid()) + ".img";
  std::string host = image + ".file";
  std::string volume = image + "@@" + std::to_string(2048 * 512);
  // The image: one partition at sector 2048, formatted by mkfs.fat.
  {
    std::vector<uint8_t> disk(v.diskBytes, 0);
    uint32_t start = 2048, count = static_cast<uint32_t>(v.diskBytes / 512) - 2048;
    disk[446 + 4] = v.fatBits[0] == '3' ? 0x0C : 0x0E;
    std::memcpy(&disk[446 + 8], &start, 4);
    std::memcpy(&disk[446 + 12], &count, 4);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    FILE* f = std::fopen(image.c_str(), "wb");
    if (!f || std::fwrite(disk.data(), 1, disk.size(), f) != disk.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "fat_bench: cannot write %s\n", image.c_str());
      std::exit(1);
    }
    std::string out;
    if (tool(std::string("mkfs.fat -F ") + v.fatBits + " -s 8 --offset 2048 " + quote(image), &out) != 0) {
      std::fprintf(stderr, "fat_bench: mkfs.fat failed: %s\n", out.c_str());
      std::exit(1);
    }
  }
  std::printf("\n%s volume, %llu MiB, 4 KiB clusters, partition at sector 2048\n\n", v.name,
              static_cast<unsigned long long>(v.diskBytes >> 20));
  std::printf("| file | buffer | write MiB/s | sectors/KiB | calls/KiB | read MiB/s | sectors/KiB | calls/KiB |"
              " mcopy write | mcopy read | ours/mcopy write | ours/mcopy read |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (uint32_t size : sizes) {
    // The library on the RAM disk.
    if (!attach(image) || f_mount(&g_Fs, "", 1) != FR_OK) {
      std::fprintf(stderr, "fat_bench: f_mount failed\n");
      std::exit(1);
    }
    double bestWrite = 0, bestRead = 0;
    std::vector<std::pair<Figure, Figure>> rows;
    for (uint32_t buf : bufs) {
      Figure w = Measure(true, size, buf);
      Figure r = Measure(false, size, buf);
      bestWrite = std::max(bestWrite, w.mbps);
      bestRead = std::max(bestRead, r.mbps);
      rows.emplace_back(w, r);
    }
    f_mount(nullptr, "", 0);
    detach();
    // mtools on the image file of the same volume.
    {
      std::vector<uint8_t> data(size, 0x5A);
      FILE* f = std::fopen(host.c_str(), "wb");
      if (!f || std::fwrite(data.data(), 1, size, f) != size || std::fclose(f) != 0) std::exit(1);
    }
    double mw = Mcopy(volume, host, true, size);
    double mr = Mcopy(volume, host, false, size);
    for (size_t i = 0; i < bufs.size(); ++i) {
      const Figure& w = rows[i].first;
      const Figure& r = rows[i].second;
      std::printf("| %u KiB | %u | %.1f | %.2f | %.3f | %.1f | %.2f | %.3f |", size / 1024, bufs[i], w.mbps,
                  w.sectorsPerKib, w.callsPerKib, r.mbps, r.sectorsPerKib, r.callsPerKib);
      if (i + 1 == bufs.size()) {
        std::printf(" %.1f | %.1f | %.1f | %.1f |\n", mw, mr, bestWrite / mw, bestRead / mr);
      } else {
        std::printf(" | | | |\n");
      }
    }
  }
  unlink(image.c_str());
  unlink(host.c_str());
  unlink((host + ".back").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  if (quick) {
    Bench({"FAT16", 64u << 20, "16"}, {64 * 1024}, {4096});
    return 0;
  }
  std::vector<uint32_t> sizes = {64 * 1024, 1 << 20, 16 << 20};
  std::vector<uint32_t> bufs = {512, 1000, 4096, 32768};
  Bench({"FAT16", 64u << 20, "16"}, sizes, bufs);
  Bench({"FAT32", 320u << 20, "32"}, sizes, bufs);
  return 0;
}
