// The FAT library's rules: registration and the hooks, names, refusals that
// keep a volume whole, the lock table, a full volume, and volumes whose
// FAT or directories were damaged on purpose.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FatTestDisk.h"

using namespace fattest;

namespace {

// A failed open returns at once, for there is nothing to close. After that the file is closed on
// every path, so a failed write leaves no lock entry behind; the close's own result counts where
// the write went well.
FRESULT put_file(const char* path, const std::string& data) {
  FIL f;
  FRESULT res = f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS);
  if (res != FR_OK) return res;
  UINT bw = 0;
  res = f_write(&f, data.data(), UINT(data.size()), &bw);
  // A full volume makes f_write return FR_OK with a small bw, as FullVolume shows, so the
  // shortfall is turned into an error here.
  if (res == FR_OK && bw != data.size()) res = FR_DENIED;
  const FRESULT cres = f_close(&f);
  return res == FR_OK ? cres : res;
}

// Reads until f_read fails or gives no more bytes. *res then holds the last f_read result and the
// string whatever came before it, so a caller must check *res to tell a short file from a broken
// one.
std::string get_file(const char* path, FRESULT* res) {
  FIL f;
  std::string s;
  *res = f_open(&f, path, FA_READ);
  if (*res != FR_OK) return s;
  // 1000 is no multiple of 512, so successive reads start and end inside sectors.
  char buf[1000];
  UINT br;
  while ((*res = f_read(&f, buf, sizeof buf, &br)) == FR_OK && br) s.append(buf, br);
  f_close(&f);
  return s;
}

// A fresh volume of the given size (formatted by the library) per test.
class FatRules : public testing::Test {
protected:
  // f_mkfs needs a registered volume, so f_mount comes first; its last argument 0 registers
  // without mounting. With sfd 1 the volume starts at the image's first byte, without a partition
  // table. An au of 0 lets the library choose the cluster size. A failed ASSERT leaves just this
  // helper, not the test that called it.
  void format(unsigned kib, BYTE sfd, UINT au) {
    img_ = image_path("vol");
    ASSERT_TRUE(attach(img_, uint64_t(kib) * 1024));
    ASSERT_EQ(f_mount(&g_Fs, "", 0), FR_OK);
    ASSERT_EQ(f_mkfs("", sfd, au), FR_OK);
  }
  void SetUp() override { format(8 * 1024, 1, 0); }
  // Unregistering comes before the counters are compared, so the grants of every earlier call must
  // have been given back by then, those of refused calls too. It also suits tests that end with
  // nothing registered.
  void TearDown() override {
    f_mount(nullptr, "", 0);
    EXPECT_EQ(g_Hooks.granted, g_Hooks.released) << "a call kept the volume";
    EXPECT_EQ(g_Hooks.buffers, 0) << "a work buffer was not given back";
    detach();
    unlink(img_.c_str());
  }
  // Raw access to the image, for damage done on purpose.
  void poke(uint64_t ofs, const void* p, size_t n) { ASSERT_EQ(pwrite(g_Disk.fd, p, n, off_t(ofs)), ssize_t(n)); }
  // Reads past the library's own sector buffer, so what it returns is what has reached the image.
  // The file or directory looked at must have been closed or finished first.
  void peek(uint64_t ofs, void* p, size_t n) { ASSERT_EQ(pread(g_Disk.fd, p, n, off_t(ofs)), ssize_t(n)); }
  // Byte offset in the image of the directory entry with this short name.
  uint64_t find_entry(const char* sfn11) {
    // Directory entries are 32 bytes on 32-byte bounds, and 1 MiB is a multiple of 32, so none is
    // split between two reads. The name is given as stored: eight characters and three, padded
    // with spaces, without a dot, as in "LOOP    BIN". The first match in the image wins, so file
    // data must not hold the same eleven bytes at such a bound.
    std::vector<char> buf(1 << 20);
    for (uint64_t base = 0; base < uint64_t(g_Disk.sectors) * 512; base += buf.size()) {
      const ssize_t n = pread(g_Disk.fd, buf.data(), buf.size(), off_t(base));
      for (ssize_t i = 0; i + 32 <= n; i += 32) {
        if (!memcmp(buf.data() + i, sfn11, 11)) return base + uint64_t(i);
      }
    }
    ADD_FAILURE() << "no entry " << sfn11;
    return 0;
  }
  // Sets FAT entry clst in every FAT (FAT16 and FAT32 volumes).
  void set_fat(DWORD clst, DWORD val) {
    // The entry width depends on fs_type, so the volume must be mounted when this is called. Entry
    // 5 of the second FAT on FAT16 lies at (fatbase + fatsz) * 512 + 10. The low w bytes of val
    // are written, which takes a little-endian host. All copies are changed alike, so they still
    // agree with each other.
    const unsigned w = g_Fs.fs_type == 32 ? 4 : 2;
    for (unsigned n = 0; n < g_Fs.n_fats; n++) {
      poke((uint64_t(g_Fs.fatbase) + uint64_t(n) * g_Fs.fatsz) * 512 + uint64_t(clst) * w, &val, w);
    }
  }
  // Forgets what the library holds, so the next call reads the image again.
  void remount() { ASSERT_EQ(f_mount(&g_Fs, "", 1), FR_OK); }
  // Set by format and needed until TearDown has removed the file; FullVolume also hands it to
  // fsck.fat.
  std::string img_;
};

// The steps build on each other: each one relies on the registration that the step before it left,
// so their order matters.
TEST_F(FatRules, RegistrationDriveNamesAndMountFailures) {
  ASSERT_EQ(f_mount(nullptr, "", 0), FR_OK);
  EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);  // nothing registered: still fine
  const int grants = g_Hooks.granted;
  FIL f;
  EXPECT_EQ(f_open(&f, "a.txt", FA_READ), FR_NOT_ENABLED);
  EXPECT_EQ(f_mkfs("0", 0, 0), FR_NOT_ENABLED);
  EXPECT_EQ(g_Hooks.granted, grants);  // refused before the grant
  // The volume word as the shell passes it: "0", "0:" and a word without a
  // drive prefix all name volume 0; another drive is refused.
  for (const char* word : {"0", "0:", "x", ""}) EXPECT_EQ(f_mount(&g_Fs, word, 1), FR_OK) << word;
  // The refusal leaves volume 0 registered, which the two calls below and the mount after them
  // depend on.
  EXPECT_EQ(f_mount(&g_Fs, "1:", 1), FR_INVALID_DRIVE);
  EXPECT_EQ(f_open(&f, "1:/a.txt", FA_READ), FR_INVALID_DRIVE);
  // The root has no directory entry of its own, so there is nothing f_stat could report.
  EXPECT_EQ(f_stat("0:/", nullptr), FR_INVALID_NAME);

  // A failed mount keeps the registration; the next call tries again.
  g_Disk.present = false;
  // The last argument 1 mounts at once, which is how the missing disk shows up in f_mount itself
  // and not in a later call.
  EXPECT_EQ(f_mount(&g_Fs, "0", 1), FR_NOT_READY);
  EXPECT_EQ(f_stat("a.txt", nullptr), FR_NOT_READY);
  g_Disk.present = true;
  // FR_NO_FILE is the good answer here: the volume was mounted and its root searched.
  EXPECT_EQ(f_stat("a.txt", nullptr), FR_NO_FILE);
  // A sync object that cannot be deleted keeps the registration.
  g_Hooks.refuse_delete = true;
  EXPECT_EQ(f_mount(nullptr, "0", 0), FR_INT_ERR);
  EXPECT_EQ(f_stat("a.txt", nullptr), FR_NO_FILE);
  g_Hooks.refuse_delete = false;
  g_Hooks.refuse_create = true;
  // The old sync object is already gone when the new one cannot be made, so the volume ends up
  // unregistered and the next call gets FR_NOT_ENABLED. A refused delete, above, stops before that
  // point.
  EXPECT_EQ(f_mount(&g_Fs, "0", 1), FR_INT_ERR);
  EXPECT_EQ(f_stat("a.txt", nullptr), FR_NOT_ENABLED);
  g_Hooks.refuse_create = false;
  // A volume that is no FAT volume.
  const std::vector<char> zero(4096, 0);
  // Clears the first eight sectors, the boot sector among them. The volume is unregistered at this
  // moment, so the mount below has to read them from the image.
  poke(0, zero.data(), zero.size());
  EXPECT_EQ(f_mount(&g_Fs, "0", 1), FR_NO_FILESYSTEM);
}

// The file is opened before the hooks start to refuse, so f_read is tested with a valid object and
// can fail on the grant alone.
TEST_F(FatRules, GrantRefusedAndBufferMissing) {
  ASSERT_EQ(put_file("a.txt", "abc"), FR_OK);
  FIL f;
  ASSERT_EQ(f_open(&f, "a.txt", FA_READ), FR_OK);
  g_Hooks.refuse_grant = true;
  const int released = g_Hooks.released;
  UINT br;
  char c[4];
  EXPECT_EQ(f_read(&f, c, 3, &br), FR_TIMEOUT);
  EXPECT_EQ(f_stat("a.txt", nullptr), FR_TIMEOUT);
  EXPECT_EQ(g_Hooks.released, released);  // nothing to give back
  g_Hooks.refuse_grant = false;
  g_Hooks.refuse_alloc = true;
  // The grant has been given by the time the buffer is refused, so this way out has to release it
  // as well; TearDown's comparison of the counters checks that.
  EXPECT_EQ(f_stat("a.txt", nullptr), FR_NOT_ENOUGH_CORE);
  EXPECT_EQ(f_unlink("a.txt"), FR_NOT_ENOUGH_CORE);
  g_Hooks.refuse_alloc = false;
  // The timed-out read did not mark the file as failed or move its position: all three bytes still
  // come.
  EXPECT_EQ(f_read(&f, c, 3, &br), FR_OK);
  EXPECT_EQ(br, 3u);
  EXPECT_EQ(f_close(&f), FR_OK);
  EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);  // harmless on a closed file
  EXPECT_EQ(f_read(&f, c, 3, &br), FR_INVALID_OBJECT);
}

TEST_F(FatRules, ProtectedAndFailingDisk) {
  ASSERT_EQ(put_file("a.txt", pattern(5000, 4)), FR_OK);
  g_Disk.protect = true;
  FIL f;
  // The refusal comes at the open, before any data could be written to a protected disk.
  EXPECT_EQ(f_open(&f, "a.txt", FA_WRITE), FR_WRITE_PROTECTED);
  EXPECT_EQ(f_mkdir("d"), FR_WRITE_PROTECTED);
  EXPECT_EQ(f_unlink("a.txt"), FR_WRITE_PROTECTED);
  FRESULT res;
  EXPECT_EQ(get_file("a.txt", &res), pattern(5000, 4));  // reading still works
  g_Disk.protect = false;
  // A disk that fails from the data area on: the file's first read fails,
  // and the file stays failed until closed.
  ASSERT_EQ(f_open(&f, "a.txt", FA_READ), FR_OK);
  // Sectors below database still work, so the FAT stays readable and the failure hits the file's
  // data. The limit is set after f_open so that the open itself succeeds.
  g_Disk.fail_from = g_Fs.database;
  char buf[600];
  UINT br;
  EXPECT_EQ(f_read(&f, buf, sizeof buf, &br), FR_DISK_ERR);
  g_Disk.fail_from = NO_FAIL;
  // The disk works again, yet the read is refused: the error is remembered in the file object, not
  // in the disk.
  EXPECT_EQ(f_read(&f, buf, sizeof buf, &br), FR_INT_ERR);
  EXPECT_EQ(f_close(&f), FR_OK);
  // A disk that fails everywhere: no mount; the next call mounts again.
  g_Disk.fail_from = 0;
  EXPECT_EQ(f_mount(&g_Fs, "", 1), FR_DISK_ERR);
  g_Disk.fail_from = NO_FAIL;
  EXPECT_EQ(get_file("a.txt", &res), pattern(5000, 4));
}

// The read stops at byte 1000, which is byte 488 of the second sector. The write goes on from
// there without a seek and ends at 498, so the 488 bytes already in that sector have to survive.
// Losing them would show in the comparison with head + tail.
TEST_F(FatRules, WritingOnAfterReadingToTheEnd) {
  const std::string head = pattern(1000, 5), tail = pattern(10, 6);
  ASSERT_EQ(put_file("a.bin", head), FR_OK);
  FIL f;
  ASSERT_EQ(f_open(&f, "a.bin", FA_READ | FA_WRITE), FR_OK);
  char buf[1000];
  UINT n;
  ASSERT_EQ(f_read(&f, buf, sizeof buf, &n), FR_OK);
  ASSERT_EQ(n, 1000u);
  ASSERT_EQ(f_write(&f, tail.data(), UINT(tail.size()), &n), FR_OK);  // within one sector
  ASSERT_EQ(f.fsize, 1010u);
  ASSERT_EQ(f_close(&f), FR_OK);
  remount();
  FRESULT res;
  EXPECT_EQ(get_file("a.bin", &res), head + tail);
}

// The lock table has _FS_LOCK entries, and one open file takes one each. With all of them taken, a
// further file or subdirectory is refused, and the file is not created either, as the f_stat of
// "g" shows.
TEST_F(FatRules, MountingAgainDropsOpenObjects) {
  ASSERT_EQ(f_mkdir("d"), FR_OK);
  FIL files[_FS_LOCK];
  char name[16];
  for (int i = 0; i < _FS_LOCK; i++) {
    snprintf(name, sizeof name, "f%d", i);
    ASSERT_EQ(f_open(&files[i], name, FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
  }
  FIL extra;
  DIR dir;
  EXPECT_EQ(f_open(&extra, "g", FA_WRITE | FA_CREATE_ALWAYS), FR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(f_opendir(&dir, "d"), FR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(f_opendir(&dir, "/"), FR_OK);  // the root takes no entry
  EXPECT_EQ(f_stat("g", nullptr), FR_NO_FILE);
  // Mounting empties the lock table and makes the old objects invalid. Had the write locks stayed,
  // the loop below would get FR_LOCKED when it opens the same names for reading.
  remount();
  UINT bw;
  EXPECT_EQ(f_write(&files[0], "x", 1, &bw), FR_INVALID_OBJECT);
  EXPECT_EQ(f_readdir(&dir, nullptr), FR_INVALID_OBJECT);
  for (int i = 0; i < _FS_LOCK; i++) {
    snprintf(name, sizeof name, "f%d", i);
    ASSERT_EQ(f_open(&files[i], name, FA_READ), FR_OK);
    ASSERT_EQ(f_close(&files[i]), FR_OK);
  }
}

TEST_F(FatRules, NamesLongShortCaseAndTails) {
  // Lower-case 8.3 names need no long name; mixed case does.
  ASSERT_EQ(put_file("lower.txt", "1"), FR_OK);
  ASSERT_EQ(put_file("Mixed.txt", "2"), FR_OK);
  ASSERT_EQ(put_file("UPPER.TXT", "3"), FR_OK);
  char lfn[256];
  FILINFO fi{};
  // Long names go to a buffer the caller owns, with lfsize as its size. An empty string in it
  // means that fname already says it all.
  fi.lfname = lfn;
  fi.lfsize = sizeof lfn;
  ASSERT_EQ(f_stat("LOWER.TXT", &fi), FR_OK);  // names compare without case
  EXPECT_STREQ(fi.fname, "lower.txt");
  EXPECT_STREQ(lfn, "");
  ASSERT_EQ(f_stat("mixed.TXT", &fi), FR_OK);
  EXPECT_STREQ(fi.fname, "MIXED.TXT");
  EXPECT_STREQ(lfn, "Mixed.txt");
  // The packed time stamp has the date in its upper 16 bits and the time in the lower 16.
  EXPECT_EQ(fi.fdate, TEST_FATTIME >> 16);
  EXPECT_EQ(fi.ftime, TEST_FATTIME & 0xFFFF);
  EXPECT_EQ(fi.fattrib, AM_ARC);
  // Numbered short names for long names alike in their first letters.
  for (int i = 0; i < 7; i++) {
    const std::string n = "Long file name " + std::to_string(i) + ".text";
    // The short name drops the spaces and keeps six letters, a number and three letters of the
    // extension. The files are made in order, so file 0 becomes LONGFI~1.TEX and file 3
    // LONGFI~4.TEX. All seven are then looked up by their long names in another case.
    ASSERT_EQ(put_file(n.c_str(), n), FR_OK);
  }
  FRESULT res;
  EXPECT_EQ(get_file("LONGFI~1.TEX", &res), "Long file name 0.text");
  EXPECT_EQ(get_file("longfi~4.tex", &res), "Long file name 3.text");
  for (int i = 0; i < 7; i++) {
    const std::string n = "long FILE name " + std::to_string(i) + ".TEXT";
    EXPECT_EQ(get_file(n.c_str(), &res), "Long file name " + std::to_string(i) + ".text");
  }
  // Lengths and characters.
  const std::string longest(_MAX_LFN, 'n');
  EXPECT_EQ(put_file(longest.c_str(), "x"), FR_OK);
  // One character past _MAX_LFN is refused as a name and not cut short, which would otherwise find
  // the file just made.
  EXPECT_EQ(f_stat((longest + "n").c_str(), nullptr), FR_INVALID_NAME);
  ASSERT_EQ(f_stat(longest.c_str(), &fi), FR_OK);
  EXPECT_EQ(std::string(lfn), longest);
  fi.lfsize = 10;  // too small: no long name, the short one stays
  ASSERT_EQ(f_stat(longest.c_str(), &fi), FR_OK);
  EXPECT_STREQ(lfn, "");
  EXPECT_STREQ(fi.fname, "NNNNNN~1");
  for (const char* bad : {"a*b", "a?b", "a:b", "a<b", "a|b", "a\"b", "..."}) {
    // A colon ends a drive prefix, so "a:b" is refused for its drive before its characters are
    // looked at. The other names reach the name check.
    EXPECT_EQ(put_file(bad, ""), bad[1] == ':' ? FR_INVALID_DRIVE : FR_INVALID_NAME) << bad;
  }
  ASSERT_EQ(put_file("a+b;c.txt", "plus"), FR_OK);  // long name only
  EXPECT_EQ(get_file("A+B;C.TXT", &res), "plus");
}

TEST_F(FatRules, DirectoriesCurrentDirectoryAndListing) {
  ASSERT_EQ(f_mkdir("Top dir"), FR_OK);
  ASSERT_EQ(f_mkdir("Top dir/Second"), FR_OK);
  ASSERT_EQ(f_chdir("Top dir/Second"), FR_OK);
  char cwd[64];
  ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
  EXPECT_STREQ(cwd, "/Top dir/Second");
  // "/Top dir/Second" is 15 characters and needs 16 bytes with its terminator, so 10 are too few.
  EXPECT_EQ(f_getcwd(cwd, 10), FR_NOT_ENOUGH_CORE);
  ASSERT_EQ(put_file("here.txt", "h"), FR_OK);
  FRESULT res;
  EXPECT_EQ(get_file("/Top dir/Second/here.txt", &res), "h");
  EXPECT_EQ(get_file("./../Second/./here.txt", &res), "h");
  DIR d;
  ASSERT_EQ(f_opendir(&d, ""), FR_OK);
  FILINFO fi{};
  std::vector<std::string> names;
  // Three names are expected. The limit of 5 ends the loop even if the listing did not, and the
  // comparison below would then fail.
  for (int i = 0; i < 5 && f_readdir(&d, &fi) == FR_OK && fi.fname[0]; i++) {
    names.push_back(fi.fname);
    // The first two names are the dot entries and must be directories; the third is the file and
    // must not be.
    EXPECT_EQ(names.size() <= 2, (fi.fattrib & AM_DIR) != 0);
  }
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "here.txt"}));
  EXPECT_EQ(f_readdir(&d, &fi), FR_OK);  // stays at the end
  EXPECT_EQ(fi.fname[0], 0);
  ASSERT_EQ(f_closedir(&d), FR_OK);
  ASSERT_EQ(f_chdir("../.."), FR_OK);
  ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
  EXPECT_STREQ(cwd, "/");
  ASSERT_EQ(f_chdir(".."), FR_OK);  // the root's parent is the root
  // f_chdir gives FR_NO_PATH both for a file and for a name that does not exist, where f_stat
  // gives FR_NO_FILE for a missing last name.
  EXPECT_EQ(f_chdir("Top dir/Second/here.txt"), FR_NO_PATH);
  EXPECT_EQ(f_chdir("nowhere"), FR_NO_PATH);
  EXPECT_EQ(f_opendir(&d, "nowhere/x"), FR_NO_PATH);
  // Formatting forgets the current directory.
  ASSERT_EQ(f_chdir("Top dir"), FR_OK);
  ASSERT_EQ(f_mkfs("0", 1, 0), FR_OK);
  ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
  EXPECT_STREQ(cwd, "/");
  EXPECT_EQ(f_stat("Top dir", nullptr), FR_NO_FILE);
}

// Refusals that keep the volume whole, each on a fresh tree:
//   /ro.txt (read-only)  /full/inner  /cwd (current directory)  /open.txt
struct Refusal {
  const char* what;
  // A plain function pointer, so the lambdas in the table capture nothing and bring their own FIL.
  FRESULT (*call)();
  FRESULT expect;
};

// The calls run with /cwd as the current directory, so the paths start at the root, apart from the
// dot names, which are relative on purpose. "/FULL" stands for the existing "/full", because names
// compare without case. A new row may use just what LeaveTheVolumeAsItWas sets up.
const Refusal k_Refusals[] = {
  {"unlink .", [] { return f_unlink("."); }, FR_INVALID_NAME},
  {"unlink ..", [] { return f_unlink(".."); }, FR_INVALID_NAME},
  {"unlink root", [] { return f_unlink("/"); }, FR_INVALID_NAME},
  {"unlink current dir", [] { return f_unlink("/cwd"); }, FR_DENIED},
  {"unlink open file", [] { return f_unlink("/open.txt"); }, FR_LOCKED},
  {"unlink non-empty dir", [] { return f_unlink("/full"); }, FR_DENIED},
  {"unlink read-only", [] { return f_unlink("/ro.txt"); }, FR_DENIED},
  {"write read-only", [] { FIL f; return f_open(&f, "/ro.txt", FA_WRITE); }, FR_DENIED},
  {"recreate read-only", [] { FIL f; return f_open(&f, "/ro.txt", FA_WRITE | FA_CREATE_ALWAYS); }, FR_DENIED},
  {"write open file", [] { FIL f; return f_open(&f, "/open.txt", FA_WRITE); }, FR_LOCKED},
  {"rename open file", [] { return f_rename("/open.txt", "/x.txt"); }, FR_LOCKED},
  {"rename ..", [] { return f_rename("..", "/x"); }, FR_INVALID_NAME},
  {"rename onto existing", [] { return f_rename("/ro.txt", "/FULL"); }, FR_EXIST},
  {"rename current dir", [] { return f_rename("/cwd", "/x"); }, FR_DENIED},
  {"dir into itself", [] { return f_rename("/full", "/full/inner/full"); }, FR_DENIED},
  {"rename onto dot", [] { return f_rename("/ro.txt", "/full/.."); }, FR_INVALID_NAME},
  {"mkdir existing", [] { return f_mkdir("/full/inner"); }, FR_EXIST},
  {"open a directory", [] { FIL f; return f_open(&f, "/full", FA_READ); }, FR_NO_FILE},
  {"create new existing", [] { FIL f; return f_open(&f, "/ro.txt", FA_READ | FA_CREATE_NEW); }, FR_EXIST},
};

// googletest finds this by the namespace of Refusal and prints the label in place of the raw bytes
// of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.what; }

class Refusals : public FatRules, public testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, LeaveTheVolumeAsItWas) {
  ASSERT_EQ(put_file("ro.txt", "read only"), FR_OK);
  ASSERT_EQ(f_chmod("ro.txt", AM_RDO, AM_RDO), FR_OK);
  ASSERT_EQ(f_mkdir("full"), FR_OK);
  ASSERT_EQ(f_mkdir("full/inner"), FR_OK);
  ASSERT_EQ(f_mkdir("cwd"), FR_OK);
  ASSERT_EQ(put_file("open.txt", "open"), FR_OK);
  FIL open;
  ASSERT_EQ(f_open(&open, "open.txt", FA_READ), FR_OK);
  ASSERT_EQ(f_chdir("cwd"), FR_OK);
  // Taken after the tree is complete, so the comparison counts the writes of the refused call
  // alone.
  const DWORD writes = g_Disk.writes;
  EXPECT_EQ(GetParam().call(), GetParam().expect);
  EXPECT_EQ(g_Disk.writes, writes) << "a refused call wrote";
  FRESULT res;
  EXPECT_EQ(get_file("/ro.txt", &res), "read only");
  EXPECT_EQ(f_stat("/full/inner", nullptr), FR_OK);
  EXPECT_EQ(f_close(&open), FR_OK);
  // With the file closed and the attribute cleared the same calls succeed.
  ASSERT_EQ(f_chdir("/"), FR_OK);
  // The third argument of f_chmod is the mask of attributes to change and the second their new
  // values: AM_RDO, AM_RDO set the bit above, 0, AM_RDO clears it here.
  ASSERT_EQ(f_chmod("ro.txt", 0, AM_RDO), FR_OK);
  EXPECT_EQ(f_unlink("open.txt"), FR_OK);
  EXPECT_EQ(f_unlink("ro.txt"), FR_OK);
  EXPECT_EQ(f_unlink("cwd"), FR_OK);
}

INSTANTIATE_TEST_SUITE_P(Calls, Refusals, testing::ValuesIn(k_Refusals),
                         [](const testing::TestParamInfo<Refusal>& i) {
                           // googletest takes letters, digits and underscores in these names and
                           // wants each one once. "unlink ." becomes "unlink__" and "unlink .."
                           // becomes "unlink___", so they stay apart by length. A new label must
                           // stay unique after this too.
                           std::string n = i.param.what;
                           for (char& c : n) {
                             if (!isalnum(BYTE(c))) c = '_';
                           }
                           return n;
                         });

TEST_F(FatRules, LocksShareReadersAndRefuseWriters) {
  ASSERT_EQ(put_file("a", "aaaa"), FR_OK);
  ASSERT_EQ(f_mkdir("d"), FR_OK);
  FIL r1, r2, w;
  ASSERT_EQ(f_open(&r1, "a", FA_READ), FR_OK);
  // "A" is the same directory entry as "a", so both opens share one lock, and it takes both closes
  // to free it.
  ASSERT_EQ(f_open(&r2, "A", FA_READ), FR_OK);
  EXPECT_EQ(f_open(&w, "a", FA_WRITE), FR_LOCKED);
  EXPECT_EQ(f_close(&r1), FR_OK);
  EXPECT_EQ(f_unlink("a"), FR_LOCKED);  // still open once
  EXPECT_EQ(f_close(&r2), FR_OK);
  ASSERT_EQ(f_open(&w, "a", FA_WRITE), FR_OK);
  EXPECT_EQ(f_open(&r1, "a", FA_READ), FR_LOCKED);
  EXPECT_EQ(f_close(&w), FR_OK);
  // An open subdirectory holds its entry until closed.
  DIR d;
  ASSERT_EQ(f_opendir(&d, "d"), FR_OK);
  EXPECT_EQ(f_unlink("d"), FR_LOCKED);
  EXPECT_EQ(f_rename("d", "e"), FR_LOCKED);
  ASSERT_EQ(f_closedir(&d), FR_OK);
  EXPECT_EQ(f_rename("d", "e"), FR_OK);
  EXPECT_EQ(f_unlink("e"), FR_OK);
}

TEST_F(FatRules, RenameMovesAndRewritesTheParentLink) {
  ASSERT_EQ(f_mkdir("a"), FR_OK);
  ASSERT_EQ(f_mkdir("b"), FR_OK);
  ASSERT_EQ(f_mkdir("a/child dir"), FR_OK);
  ASSERT_EQ(put_file("a/child dir/f.txt", "content"), FR_OK);
  // The directory gets a new parent, so its ".." entry must be rewritten to lead to "b". A link
  // still leading to "a" would show in the f_getcwd below.
  ASSERT_EQ(f_rename("a/child dir", "b/Moved Child"), FR_OK);
  ASSERT_EQ(f_chdir("b/Moved Child"), FR_OK);
  char cwd[64];
  ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);  // walks up through ".."
  EXPECT_STREQ(cwd, "/b/Moved Child");
  FRESULT res;
  EXPECT_EQ(get_file("../../b/Moved Child/f.txt", &res), "content");
  EXPECT_EQ(f_stat("/a/child dir", nullptr), FR_NO_FILE);
  ASSERT_EQ(f_chdir("/"), FR_OK);
  // Only the case changes: the one entry gets the new name.
  ASSERT_EQ(f_rename("b/Moved Child/f.txt", "b/moved child/F.TXT"), FR_OK);
  ASSERT_EQ(f_rename("b/Moved Child/F.TXT", "b/Moved Child/a longer Name.txt"), FR_OK);
  ASSERT_EQ(f_rename("b/Moved Child/a longer Name.txt", "b/Moved Child/A LONGER NAME.TXT"), FR_OK);
  EXPECT_EQ(list_names("b/Moved Child"), (std::vector<std::string>{".", "..", "A LONGER NAME.TXT"}));
  EXPECT_EQ(get_file("b/Moved Child/a longer name.txt", &res), "content");
  // In a directory directly under the root, ".." holds cluster 0 by the FAT format and not a real
  // cluster number, so this move is a case of its own.
  ASSERT_EQ(f_rename("b/Moved Child", "top"), FR_OK);
  ASSERT_EQ(f_chdir("top"), FR_OK);
  ASSERT_EQ(f_chdir(".."), FR_OK);
  ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
  EXPECT_STREQ(cwd, "/");
}

struct FullCase {
  const char* label;
  unsigned    kib;
  // Cluster size in bytes, or 0 for the library's choice.
  UINT        au;
  // The FAT type that must come out; f_mkfs is not told it, it follows from the number of
  // clusters.
  int         fat;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.label; }

class FullVolume : public FatRules, public testing::WithParamInterface<FullCase> {
protected:
  void SetUp() override { format(GetParam().kib, 1, GetParam().au); }
};

TEST_P(FullVolume, WritesShortAndStaysWhole) {
  ASSERT_EQ(g_Fs.fs_type, 0);  // mounted at the first call
  DWORD free0;
  FATFS* fs;
  ASSERT_EQ(f_getfree("", &free0, &fs), FR_OK);
  ASSERT_EQ(fs->fs_type, GetParam().fat);
  // 4196 bytes is no multiple of a sector, so the writes cross sector and cluster bounds at
  // changing places. The loop ends at the first write that comes up short, or that stores nothing
  // if the space runs out exactly between two chunks.
  const std::string chunk = pattern(4096 + 100, 9);
  FIL f;
  ASSERT_EQ(f_open(&f, "fill.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
  uint64_t total = 0;
  UINT bw = 0;
  do {
    ASSERT_EQ(f_write(&f, chunk.data(), UINT(chunk.size()), &bw), FR_OK);
    total += bw;
  } while (bw == chunk.size());
  ASSERT_EQ(f_write(&f, chunk.data(), 1, &bw), FR_OK);
  EXPECT_EQ(bw, 0u);
  ASSERT_EQ(f_close(&f), FR_OK);
  const uint64_t cluster = uint64_t(fs->csize) * 512;
  EXPECT_EQ(total, uint64_t(free0) * cluster);  // every cluster used
  DWORD nfree;
  ASSERT_EQ(f_getfree("", &nfree, &fs), FR_OK);
  EXPECT_EQ(nfree, 0u);
  // A directory needs a cluster of its own, and none is left.
  EXPECT_EQ(f_mkdir("no room"), FR_DENIED);
  FILINFO fi{};
  ASSERT_EQ(f_stat("fill.bin", &fi), FR_OK);
  EXPECT_EQ(fi.fsize, total);
  remount();
  FRESULT res;
  const std::string back = get_file("fill.bin", &res);
  ASSERT_EQ(res, FR_OK);
  ASSERT_EQ(back.size(), total);
  for (uint64_t i = 0; i < total; i += chunk.size()) {
    // The last piece is usually shorter than the chunk, so just the first total - i bytes of the
    // pattern are compared there.
    ASSERT_EQ(back.compare(i, chunk.size(), chunk, 0, std::min<uint64_t>(chunk.size(), total - i)), 0);
  }
  std::string out;
  // The volume starts at the image's first byte, so fsck.fat can take the image as it is; -n keeps
  // it from changing anything.
  EXPECT_EQ(tool("fsck.fat -n " + quote(img_), &out), 0) << out;
  ASSERT_EQ(f_unlink("fill.bin"), FR_OK);
  ASSERT_EQ(f_getfree("", &nfree, &fs), FR_OK);
  EXPECT_EQ(nfree, free0);
  remount();  // the free count comes back from the volume (FSInfo on FAT32)
  ASSERT_EQ(f_getfree("", &nfree, &fs), FR_OK);
  EXPECT_EQ(nfree, free0);
}

// The cluster count decides the type: below 4085 is FAT12, below 65525 FAT16, FAT32 from there on.
// 1 MiB has 2048 sectors and so fewer than 4085 clusters; 4 MiB in 512-byte clusters gives just
// under 8192; 34 MiB has 69632 sectors, enough to stay above 65525 after the FATs are taken off.
const FullCase k_FullCases[] = {
  {"fat12", 1024, 0, 12},
  {"fat16", 4096, 512, 16},
  {"fat32", 34 * 1024, 512, 32},
};

INSTANTIATE_TEST_SUITE_P(Types, FullVolume, testing::ValuesIn(k_FullCases),
                         [](const testing::TestParamInfo<FullCase>& i) { return std::string(i.param.label); });

// Damage done on purpose to a FAT16 and a FAT32 volume: every call ends,
// with FR_INT_ERR where the volume contradicts itself.
class Damaged : public FatRules, public testing::WithParamInterface<int> {
protected:
  // The parameter is the FAT type. The tests below count on clusters of one sector, so that a few
  // hundred bytes more already lengthen a chain.
  void SetUp() override { format(GetParam() == 32 ? 34 * 1024 : 8 * 1024, 1, 1); }
};

TEST_P(Damaged, LoopingFileChainEndsTheRead) {
  ASSERT_EQ(put_file("loop.bin", pattern(3 * 512, 1)), FR_OK);
  ASSERT_EQ(g_Fs.fs_type, GetParam());
  const uint64_t e = find_entry("LOOP    BIN");
  DWORD cl = 0, size = 0xFFFFFFFF;
  // Byte 26 of an entry holds the low word of the first cluster. It is enough on FAT32 too, since
  // the first files of a new volume lie at low numbers.
  peek(e + 26, &cl, 2);
  // On a new volume the three clusters lie in a row, cl to cl + 2, and the last held the end mark.
  // Neither the chain nor the size can now end the read.
  set_fat(cl + 2, cl);       // the third cluster leads back to the first
  poke(e + 28, &size, 4);    // and the size claims more than the volume holds
  remount();
  FRESULT res;
  get_file("loop.bin", &res);
  EXPECT_EQ(res, FR_INT_ERR);
  EXPECT_NE(f_unlink("loop.bin"), FR_DISK_ERR);  // ends, whatever it finds
}

TEST_P(Damaged, ClusterNumbersOutOfRange) {
  ASSERT_EQ(put_file("file.bin", pattern(2000, 2)), FR_OK);
  ASSERT_EQ(f_mkdir("dir"), FR_OK);
  // Valid clusters run from 2 to n_fatent - 1, so this one is clearly outside.
  const DWORD bad = g_Fs.n_fatent + 5;
  const uint64_t fe = find_entry("FILE    BIN");
  const uint64_t de = find_entry("DIR        ");
  WORD lo = WORD(bad), hi = WORD(bad >> 16);
  poke(fe + 26, &lo, 2);
  poke(fe + 20, &hi, 2);
  poke(de + 26, &lo, 2);
  poke(de + 20, &hi, 2);
  remount();
  FRESULT res;
  get_file("file.bin", &res);
  EXPECT_EQ(res, FR_INT_ERR);
  DIR d;
  EXPECT_EQ(f_opendir(&d, "dir"), FR_INT_ERR);
  EXPECT_EQ(f_chdir("dir"), FR_INT_ERR);
  EXPECT_EQ(f_stat("dir/x", nullptr), FR_INT_ERR);
  EXPECT_EQ(f_unlink("file.bin"), FR_INT_ERR);
  EXPECT_EQ(f_unlink("dir"), FR_INT_ERR);
  // A link in the FAT beyond the last cluster.
  ASSERT_EQ(put_file("two.bin", pattern(2000, 3)), FR_OK);
  const uint64_t te = find_entry("TWO     BIN");
  DWORD cl = 0;
  peek(te + 26, &cl, 2);
  // 2000 bytes take four clusters, so the first has a successor to replace. n_fatent is the
  // smallest number out of range, which tests the bound itself.
  set_fat(cl, g_Fs.n_fatent);
  remount();
  get_file("two.bin", &res);
  EXPECT_EQ(res, FR_INT_ERR);
}

TEST_P(Damaged, LoopingDirectoryAndParentLinks) {
  ASSERT_EQ(f_mkdir("a"), FR_OK);
  ASSERT_EQ(f_mkdir("a/b"), FR_OK);
  // Each name takes two long-name entries and a short one. With ".", ".." and "b" that makes 123
  // entries, at 16 to a sector eight clusters, so the directory has a chain to bend.
  for (int i = 0; i < 40; i++) {
    ASSERT_EQ(put_file(("a/entry number " + std::to_string(i)).c_str(), ""), FR_OK);
  }
  const uint64_t ae = find_entry("A          ");
  DWORD acl = 0;
  peek(ae + 26, &acl, 2);
  // The directory's last cluster leads back to its first.
  DWORD cl = acl, last = acl;
  // Follows the first FAT from the directory's start to the end mark and leaves its last cluster
  // in last. The limit stops the walk should no end mark turn up.
  for (int i = 0; i < 1000; i++) {
    DWORD nx = 0;
    peek((uint64_t(g_Fs.fatbase)) * 512 + uint64_t(cl) * (g_Fs.fs_type == 32 ? 4 : 2), &nx,
         g_Fs.fs_type == 32 ? 4 : 2);
    if (nx >= (g_Fs.fs_type == 32 ? 0x0FFFFFF8u : 0xFFF8u)) break;
    last = cl = nx;
  }
  ASSERT_NE(last, acl);
  set_fat(last, acl);
  // "b"'s parent link points at "b" itself.
  const uint64_t be = find_entry("B          ");
  DWORD bcl = 0;
  peek(be + 26, &bcl, 2);
  // Cluster numbers start at 2, so cluster 3 lies csize sectors after database. The ".." entry is
  // the second one there, hence the 32 below, and 26 is its first-cluster field.
  const uint64_t bdot = (uint64_t(g_Fs.database) + uint64_t(bcl - 2) * g_Fs.csize) * 512;
  poke(bdot + 32 + 26, &bcl, 2);
  remount();
  DIR d;
  ASSERT_EQ(f_opendir(&d, "a"), FR_OK);
  FILINFO fi{};
  int n = 0;
  while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) n++;
  // A FAT directory holds at most 65536 entries, so a listing that goes round the loop must have
  // stopped by then.
  EXPECT_LE(n, 65536);
  EXPECT_EQ(f_closedir(&d), FR_OK);
  // A missing name makes the search go through the whole looped chain, where a name near the start
  // would be found before the loop closes.
  EXPECT_NE(f_stat("a/no such name", nullptr), FR_OK);
  EXPECT_EQ(f_chdir("a/b"), FR_OK);
  char cwd[512];
  // Climbing from "b" leads back to "b" and does not reach the root, so the call has to give up by
  // itself.
  EXPECT_NE(f_getcwd(cwd, sizeof cwd), FR_OK);
  ASSERT_EQ(f_chdir("/"), FR_OK);
  EXPECT_NE(f_rename("a/b/..", "x"), FR_OK);
}

INSTANTIATE_TEST_SUITE_P(Types, Damaged, testing::Values(16, 32),
                         [](const testing::TestParamInfo<int>& i) { return "fat" + std::to_string(i.param); });

} // namespace
