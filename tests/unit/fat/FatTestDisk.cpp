// Drive 0 over an image file and the hooks (FatTestDisk.h).
#include "FatTestDisk.h"
#include "diskio_ioctl.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fattest {

DiskState g_Disk;
HookState g_Hooks;
FATFS     g_Fs;

// Must be called from inside a running test, as current_test_info() is null elsewhere. Names of
// parameterised tests contain slashes, such as ToolMade's "Volumes/ToolMade", which would
// otherwise be taken for directories.
std::string image_path(const std::string& stem) {
  const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
  // The process id keeps the host and sanitizer builds' runs of one test,
  // which ctest may start at the same time, on images of their own.
  std::string name = std::string(t->test_suite_name()) + "_" + t->name() + "_" + stem + "_" +
                     std::to_string(getpid()) + ".img";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return testing::TempDir() + name;
}

bool attach(const std::string& path, uint64_t create_bytes) {
  detach();
  // Clears the refusals a former test may have left, so that unregistering the old work area on
  // the next line is not refused.
  g_Hooks = HookState{};
  f_mount(nullptr, "", 0);
  // Drops the counts that the unregistering itself caused. g_Disk is reset after detach() has
  // closed the old descriptor, which would otherwise be lost.
  g_Hooks = HookState{};
  g_Disk = DiskState{};
  // Without O_CREAT a missing image makes attach fail instead of leaving an empty file behind.
  const int flags = create_bytes ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR;
  g_Disk.fd = open(path.c_str(), flags, 0644);
  if (g_Disk.fd < 0) return false;
  if (create_bytes && ftruncate(g_Disk.fd, off_t(create_bytes)) != 0) return false;
  struct stat st;
  if (fstat(g_Disk.fd, &st) != 0) return false;
  g_Disk.sectors = DWORD(st.st_size / 512);
  return true;
}

void detach() {
  if (g_Disk.fd >= 0) close(g_Disk.fd);
  // Makes a second detach harmless and lets transfer_ok refuse transfers until the next attach.
  g_Disk.fd = -1;
}

// An entry without a long name leaves lfname empty, and a plain FILINFO has no buffer for one at
// all; both fall back to fname.
std::string FatEntryName(const FILINFO& fi) {
  return fi.lfname && fi.lfname[0] ? std::string(fi.lfname) : std::string(fi.fname);
}

std::vector<std::string> list_names(const char* path) {
  std::vector<std::string> names;
  DIR d;
  if (f_opendir(&d, path) != FR_OK) return {"<opendir failed>"};
  FatInfo fi;
  while (f_readdir(&d, &fi.info) == FR_OK && fi.info.fname[0]) names.push_back(FatEntryName(fi.info));
  f_closedir(&d);
  return names;
}

} // namespace fattest

using namespace fattest;

namespace {

// The sum is taken in 64 bits, since sector 0xFFFFFFFF plus 1 would wrap to 0 and pass. With
// fail_from at 100, four sectors from 96 end at 100 and succeed; from 97 they fail.
bool transfer_ok(DWORD sector, UINT count) {
  return g_Disk.fd >= 0 && g_Disk.initialised && uint64_t(sector) + count <= g_Disk.sectors &&
         (g_Disk.fail_from == NO_FAIL || uint64_t(sector) + count <= g_Disk.fail_from);
}

// One sync object for the one volume; the library only passes it around.
SemaDescr* const k_Sync = reinterpret_cast<SemaDescr*>(&g_Hooks);

} // namespace

extern "C" {

DSTATUS disk_initialize(BYTE pdrv) {
  // Failed attempts count too, and initialised has to be set before disk_status derives the answer
  // from it.
  g_Disk.inits++;
  g_Disk.initialised = pdrv == 0 && g_Disk.present && g_Disk.fd >= 0;
  return disk_status(pdrv);
}

DSTATUS disk_status(BYTE pdrv) {
  if (pdrv != 0 || !g_Disk.initialised) return STA_NOINIT;
  return g_Disk.protect ? STA_PROTECT : 0;
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, DWORD sector, UINT count) {
  if (pdrv != 0) return RES_PARERR;
  // Counted before the checks, so reads that are made to fail are included.
  g_Disk.reads++;
  if (!transfer_ok(sector, count)) return RES_ERROR;
  const ssize_t n = pread(g_Disk.fd, buff, size_t(count) * 512, off_t(sector) * 512);
  return n == ssize_t(count) * 512 ? RES_OK : RES_ERROR;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, DWORD sector, UINT count) {
  if (pdrv != 0) return RES_PARERR;
  g_Disk.writes++;
  if (g_Disk.protect) return RES_WRPRT;
  if (!transfer_ok(sector, count)) return RES_ERROR;
  const ssize_t n = pwrite(g_Disk.fd, buff, size_t(count) * 512, off_t(sector) * 512);
  return n == ssize_t(count) * 512 ? RES_OK : RES_ERROR;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
  if (pdrv != 0 || !g_Disk.initialised) return RES_NOTRDY;
  return DiskIoctlAnswer(cmd, buff, g_Disk.sectors, DISK_SECTOR_BYTES);
}

DWORD get_fattime(void) {
  return TEST_FATTIME;
}

// The hooks return 1 for success and 0 for refusal, and a refused call is not counted, so granted
// and released balance when the library gives back what it got.
int ff_cre_syncobj(BYTE, _SYNC_t* sobj) {
  if (g_Hooks.refuse_create) return 0;
  g_Hooks.created++;
  *sobj = k_Sync;
  return 1;
}

int ff_del_syncobj(_SYNC_t sobj) {
  if (g_Hooks.refuse_delete || sobj != k_Sync) return 0;
  g_Hooks.deleted++;
  return 1;
}

int ff_req_grant(_SYNC_t sobj) {
  if (g_Hooks.refuse_grant || sobj != k_Sync) return 0;
  g_Hooks.granted++;
  return 1;
}

void ff_rel_grant(_SYNC_t sobj) {
  if (sobj == k_Sync) g_Hooks.released++;
}

void* ff_memalloc(UINT msize) {
  if (g_Hooks.refuse_alloc) return nullptr;
  g_Hooks.buffers++;
  return malloc(msize);
}

void ff_memfree(void* mblock) {
  // Freeing null is allowed and leaves the count alone.
  if (mblock) g_Hooks.buffers--;
  free(mblock);
}

} // extern "C"
