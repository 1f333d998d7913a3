// The FAT library against the real tools, both ways, on image files:
// - volumes made by mkfs.fat (FAT12/16/32, several cluster sizes, with and
//   without a partition table) and filled by mtools read back exactly;
// - volumes our library formats and fills pass fsck.fat -n and list and
//   read the same in mdir, mattrib and mtype.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FatTestDisk.h"

using namespace fattest;

namespace {

// A test file: its path on the volume in code page 437 (what the library
// takes), the same in UTF-8 (what the tools take), its size.
struct Entry {
  const char* cp437;
  const char* utf8;
  size_t      size;
  bool        read_only;
};

// Directories first, parents before children.
const char* const k_Dirs[][2] = {
  {"A long directory name", "A long directory name"},
  {"A long directory name/sub dir", "A long directory name/sub dir"},
  {"Caf\x82 \xAE", "Café «"},
  {"many", "many"},
};

// The sizes lie on and next to the 512-byte sector boundary. The names mix plain short names in
// upper and lower case, mixed case, spaces, long names and code page 437 characters. One literal
// is split before its "e", which would otherwise be read as part of the hex escape.
const Entry k_Files[] = {
  {"empty.txt", "empty.txt", 0, false},
  {"one.bin", "one.bin", 1, false},
  {"S511.BIN", "S511.BIN", 511, false},
  {"s512.bin", "s512.bin", 512, false},
  {"Sector Plus One.bin", "Sector Plus One.bin", 513, false},
  {"MiXeD.Txt", "MiXeD.Txt", 1000, false},
  {"readonly.txt", "readonly.txt", 77, true},
  {"A long directory name/sub dir/deep file with a name longer than thirteen.dat",
   "A long directory name/sub dir/deep file with a name longer than thirteen.dat", 4097, false},
  {"Caf\x82 \xAE/Gr\x94\xE1" "e \xAB\xAC.txt", "Café «/Größe ½¼.txt", 300, false},
  {"Caf\x82 \xAE/\xE0\xE1\xE2 \x9B\x9C.bin", "Café «/αßΓ ¢£.bin", 33, true},
};

// The several-megabyte file, when the volume can hold it.
constexpr const char* BIG_NAME = "A long directory name/big file.bin";
// Not a multiple of 512, so the last sector is partly filled.
constexpr size_t BIG_SIZE = 3 * 1024 * 1024 + 123;

// The name is plain ASCII, so the same string serves as the code page 437 path and as the UTF-8
// one.
std::string many_name(int i) {
  char b[64];
  snprintf(b, sizeof b, "many/file number %03d with a long name.txt", i);
  return b;
}
// A name of 36 characters takes three long-name entries and a short one, 128 bytes, so 40 files
// need 5120 bytes of directory.
constexpr int MANY = 40;  // enough long names to span several clusters

struct Expect {
  std::string utf8;
  std::string data;
  bool        read_only;
};

// Every file of a test volume, by its code page 437 path.
std::map<std::string, Expect> expected_files(bool big) {
  std::map<std::string, Expect> m;
  // A seed of its own for each file makes contents that land in the wrong file show up. The big
  // file comes last, so leaving it out changes no other file's data.
  unsigned seed = 1;
  for (const Entry& e : k_Files) m[e.cp437] = {e.utf8, pattern(e.size, seed++), e.read_only};
  // The sizes run from 0 to 39 * 37 = 1443 bytes, so the first of these files is empty.
  for (int i = 0; i < MANY; i++) m[many_name(i)] = {many_name(i), pattern(i * 37, seed++), false};
  if (big) m[BIG_NAME] = {BIG_NAME, pattern(BIG_SIZE, seed++), false};
  return m;
}

std::string read_all(const char* path, FRESULT* res, UINT chunk) {
  FIL f;
  std::string s;
  *res = f_open(&f, path, FA_READ);
  if (*res != FR_OK) return s;
  std::vector<char> buf(chunk);
  for (;;) {
    UINT br = 0;
    *res = f_read(&f, buf.data(), chunk, &br);
    // A successful read of 0 bytes marks the end of the file.
    if (*res != FR_OK || br == 0) break;
    s.append(buf.data(), br);
  }
  const FRESULT cres = f_close(&f);
  // An earlier read error is kept; the result of closing counts only when the reading went well.
  if (*res == FR_OK) *res = cres;
  return s;
}

FRESULT write_all(const char* path, const std::string& data, UINT chunk) {
  FIL f;
  FRESULT res = f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS);
  if (res != FR_OK) return res;
  for (size_t pos = 0; pos < data.size() && res == FR_OK;) {
    const UINT n = UINT(std::min<size_t>(chunk, data.size() - pos));
    UINT bw = 0;
    res = f_write(&f, data.data() + pos, n, &bw);
    // A full volume shows as FR_OK with fewer bytes written than asked for, so it has to be turned
    // into an error here.
    if (res == FR_OK && bw != n) res = FR_DENIED;
    pos += n;
  }
  // Closed after a failed write too. The close writes out what is still buffered, so its result
  // decides whether the file is complete.
  const FRESULT cres = f_close(&f);
  return res == FR_OK ? cres : res;
}

// The names a directory lists, as a set.
std::set<std::string> list_dir(const char* path) {
  std::vector<std::string> names = list_names(path);
  return {names.begin(), names.end()};
}

// mtools takes the start of a partition as a byte offset after "@@": sector 63 gives "@@32256".
// The product is taken in 64 bits so that it cannot wrap.
std::string mtools_img(const std::string& img, DWORD offset) {
  return quote(offset ? img + "@@" + std::to_string(uint64_t(offset) * 512) : img);
}

// The MBR of one partition from sector start to the end of the image.
void write_mbr(const std::string& img, DWORD start, DWORD total, BYTE type) {
  BYTE mbr[512] = {};
  // The first entry of the partition table. The type is its byte 4, then come the start sector
  // from byte 8 and the sector count from byte 12, both little-endian: 2048 is stored as 00 08 00
  // 00.
  BYTE* p = mbr + 446;
  p[4] = type;
  for (int i = 0; i < 4; i++) p[8 + i] = BYTE(start >> (8 * i));
  for (int i = 0; i < 4; i++) p[12 + i] = BYTE((total - start) >> (8 * i));
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  // Opened for update, so that the image keeps its size and only its first sector is replaced.
  FILE* f = fopen(img.c_str(), "r+b");
  ASSERT_TRUE(f);
  ASSERT_EQ(fwrite(mbr, 1, 512, f), 512u);
  fclose(f);
}

struct ToolVolume {
  const char* label;
  int         fat;       // mkfs.fat -F
  unsigned    mib;       // image size
  int         spc;       // sectors per cluster
  DWORD       part;      // partition start sector, 0: none
};

// The number of clusters has to suit the FAT type: 20 MiB in 512-byte clusters is about 40960,
// within FAT16's range, while 40 MiB gives about 81920, enough for FAT32.
const ToolVolume k_ToolVolumes[] = {
  {"fat12_1k", 12, 2, 2, 0},
  {"fat12_part_4k", 12, 6, 8, 2048},
  {"fat16_512", 16, 20, 1, 0},
  {"fat16_part_2k", 16, 40, 4, 63},
  {"fat16_32k", 16, 200, 64, 0},
  {"fat32_512", 32, 40, 1, 0},
  {"fat32_part_4k", 32, 300, 8, 2048},
};

// googletest finds this by its name and shows the label in its messages instead of the raw bytes
// of the struct.
void PrintTo(const ToolVolume& v, std::ostream* os) { *os << v.label; }

class ToolMade : public testing::TestWithParam<ToolVolume> {};

TEST_P(ToolMade, ReadsBackWhatMtoolsWrote) {
  const ToolVolume& v = GetParam();
  const std::string img = image_path(v.label);
  const DWORD total = v.mib * 2048;
  remove(img.c_str());
  // Serves only to make the sparse file; it is closed again at once, so the tools have the image
  // to themselves.
  ASSERT_TRUE(attach(img, uint64_t(total) * 512));
  detach();
  std::string out;
  if (v.part) write_mbr(img, v.part, total, v.fat == 32 ? 0x0C : v.fat == 16 ? 0x06 : 0x01);
  // mkfs.fat takes the size in blocks of 1024 bytes, hence the half of the sector count: for 6 MiB
  // with a partition at 2048, (12288 - 2048) / 2 = 5120.
  const std::string mk = "mkfs.fat -F " + std::to_string(v.fat) + " -s " + std::to_string(v.spc) +
                         (v.part ? " --offset=" + std::to_string(v.part) + " -h " + std::to_string(v.part) : "") +
                         " " + quote(img) + " " + std::to_string((total - v.part) / 2);
  ASSERT_EQ(tool(mk, &out), 0) << out;

  const bool big = v.mib >= 8;
  const auto files = expected_files(big);
  const std::string dev = mtools_img(img, v.part);
  // One scratch file on the host is overwritten for each test file; mcopy gives it the real name
  // on the volume.
  const std::string host = image_path(std::string(v.label) + "_src");
  for (const auto& d : k_Dirs) ASSERT_EQ(tool("mmd -i " + dev + " " + quote(std::string("::") + d[1]), &out), 0) << out;
  for (const auto& [path, e] : files) {
    FILE* f = fopen(host.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(e.data.data(), 1, e.data.size(), f);
    fclose(f);
    ASSERT_EQ(tool("mcopy -i " + dev + " " + quote(host) + " " + quote("::" + e.utf8), &out), 0) << out;
    if (e.read_only) {
      ASSERT_EQ(tool("mattrib -i " + dev + " +r " + quote("::" + e.utf8), &out), 0) << out;
    }
  }
  remove(host.c_str());
  ASSERT_EQ(tool("mdir -i " + dev + " ::", &out), 0) << out;
  // mdir ends with the free space, its digits in groups. Keeping just the digits of that line
  // turns "1 234 567 bytes free" into "1234567", ready for the comparison with f_getfree below.
  const size_t at = out.rfind(" bytes free");
  ASSERT_NE(at, std::string::npos) << out;
  std::string digits;
  for (size_t i = out.rfind('\n', at) + 1; i < at; i++) {
    if (out[i] >= '0' && out[i] <= '9') digits += out[i];
  }

  ASSERT_TRUE(attach(img));
  FATFS& fs = g_Fs;
  // The 1 mounts the volume right away, so fs_type and csize are valid for the next checks.
  ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
  EXPECT_EQ(fs.fs_type, v.fat);
  EXPECT_EQ(fs.csize, v.spc);
  for (const auto& [path, e] : files) {
    FRESULT res;
    const UINT chunk = e.data.size() % 2 ? 700 : 4096;  // odd and whole-sector reads
    // Compared inside EXPECT_TRUE so that a difference in the big file does not print megabytes of
    // data.
    EXPECT_TRUE(read_all(path.c_str(), &res, chunk) == e.data) << path;
    EXPECT_EQ(res, FR_OK) << path;
    FILINFO fi{};
    ASSERT_EQ(f_stat(path.c_str(), &fi), FR_OK) << path;
    EXPECT_EQ(fi.fsize, e.data.size()) << path;
    EXPECT_EQ((fi.fattrib & AM_RDO) != 0, e.read_only) << path;
  }
  std::set<std::string> root = {"A long directory name", "Caf\x82 \xAE", "many"};
  for (const Entry& e : k_Files) {
    if (!strchr(e.cp437, '/')) root.insert(e.cp437);
  }
  EXPECT_EQ(list_dir("/"), root);
  EXPECT_EQ(list_dir("A long directory name/sub dir"),
            (std::set<std::string>{".", "..", "deep file with a name longer than thirteen.dat"}));
  // The two extra names are "." and "..".
  EXPECT_EQ(list_dir("/many").size(), size_t(MANY + 2));
  // Short names in the case the entry records.
  FILINFO fi{};
  ASSERT_EQ(f_stat("s512.bin", &fi), FR_OK);
  EXPECT_STREQ(fi.fname, "s512.bin");
  ASSERT_EQ(f_stat("S511.BIN", &fi), FR_OK);
  EXPECT_STREQ(fi.fname, "S511.BIN");

  ASSERT_EQ(f_chdir("A long directory name/sub dir"), FR_OK);
  char cwd[300];
  ASSERT_EQ(f_getcwd(cwd, sizeof cwd), FR_OK);
  EXPECT_STREQ(cwd, "/A long directory name/sub dir");
  FRESULT res;
  // The path is relative to the directory entered above and climbs two levels back to the root.
  EXPECT_EQ(read_all("../../one.bin", &res, 512), files.at("one.bin").data);

  DWORD nfree = 0;
  FATFS* pfs = nullptr;
  ASSERT_EQ(f_getfree("", &nfree, &pfs), FR_OK);
  EXPECT_EQ(pfs, &fs);
  EXPECT_EQ(std::to_string(uint64_t(nfree) * fs.csize * 512), digits);
  // Unregistering comes before the two checks, so its own use of the hooks is covered as well.
  EXPECT_EQ(f_mount(nullptr, "", 0), FR_OK);
  EXPECT_EQ(g_Hooks.granted, g_Hooks.released);
  EXPECT_EQ(g_Hooks.buffers, 0);
  detach();
  remove(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Volumes, ToolMade, testing::ValuesIn(k_ToolVolumes),
                         [](const testing::TestParamInfo<ToolVolume>& i) { return std::string(i.param.label); });

struct OwnVolume {
  const char* label;
  unsigned    mib;
  BYTE        sfd;   // 0: partition table, 1: volume from sector 0
  UINT        au;    // 0: chosen from the size
  int         fat;   // the type that must result
};

const OwnVolume k_OwnVolumes[] = {
  {"fat12_auto_sfd", 2, 1, 0, 12},
  {"fat16_auto_part", 24, 0, 0, 16},
  {"fat16_8k_sfd", 100, 1, 8192, 16},
  {"fat32_512_part", 48, 0, 512, 32},
  {"fat32_auto_part", 600, 0, 0, 32},
};

void PrintTo(const OwnVolume& v, std::ostream* os) { *os << v.label; }

class OwnMade : public testing::TestWithParam<OwnVolume> {};

TEST_P(OwnMade, PassesFsckAndListsTheSameInMtools) {
  const OwnVolume& v = GetParam();
  const std::string img = image_path(v.label);
  ASSERT_TRUE(attach(img, uint64_t(v.mib) << 20));
  FATFS& fs = g_Fs;
  // f_mkfs needs a registered work area. The 0 puts off mounting, as the blank image holds no file
  // system yet.
  ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
  ASSERT_EQ(f_mkfs("0:", v.sfd, v.au), FR_OK);
  // The first access after formatting mounts the new volume; fs_type, checked next, is not valid
  // before it.
  ASSERT_EQ(f_mkdir(k_Dirs[0][0]), FR_OK);
  EXPECT_EQ(fs.fs_type, v.fat);
  for (size_t i = 1; i < std::size(k_Dirs); i++) ASSERT_EQ(f_mkdir(k_Dirs[i][0]), FR_OK);
  auto files = expected_files(v.mib >= 8);
  for (const auto& [path, e] : files) {
    ASSERT_EQ(write_all(path.c_str(), e.data, e.data.size() % 3 ? 1000 : 4096), FR_OK) << path;
    // Set after the writing, since a read-only file cannot be opened for writing.
    if (e.read_only) {
      ASSERT_EQ(f_chmod(path.c_str(), AM_RDO, AM_RDO), FR_OK);
    }
  }
  // Changes after the first writing: a file renamed into another directory,
  // a directory moved (its ".." rewritten), a file and a directory removed,
  // a file rewritten shorter.
  ASSERT_EQ(f_rename("one.bin", "A long directory name/sub dir/moved one.bin"), FR_OK);
  // The copied entry still holds the old UTF-8 name. The loop below replaces it, as the new path
  // lies in the directory that is moved next.
  files["A long directory name/sub dir/moved one.bin"] = files.at("one.bin");
  files.erase("one.bin");
  ASSERT_EQ(f_mkdir("gone"), FR_OK);
  ASSERT_EQ(f_mkdir("gone/inner"), FR_OK);
  // A directory must be empty to be removed, so the inner one goes first.
  ASSERT_EQ(f_unlink("gone/inner"), FR_OK);
  ASSERT_EQ(f_unlink("gone"), FR_OK);
  ASSERT_EQ(f_unlink("empty.txt"), FR_OK);
  files.erase("empty.txt");
  ASSERT_EQ(f_rename("A long directory name/sub dir", "many/sub dir moved"), FR_OK);
  std::map<std::string, Expect> moved;
  for (auto& [path, e] : files) {
    const std::string from = "A long directory name/sub dir/";
    // True only at position 0, which makes it a prefix test. "A long directory name/sub dir/moved
    // one.bin" becomes "many/sub dir moved/moved one.bin"; the names below this directory are
    // ASCII, so the new path also serves as the UTF-8 name.
    if (path.rfind(from, 0) == 0) {
      const std::string to = "many/sub dir moved/" + path.substr(from.size());
      moved[to] = {to, e.data, e.read_only};
    } else {
      moved[path] = e;
    }
  }
  files = moved;
  files["MiXeD.Txt"].data = "shorter";
  ASSERT_EQ(write_all("MiXeD.Txt", "shorter", 512), FR_OK);
  ASSERT_EQ(f_mount(nullptr, "", 0), FR_OK);
  detach();

  // f_mkfs starts its partition at sector 63; the skip=63 of dd below has to match this.
  const DWORD offset = v.sfd ? 0 : 63;
  std::string out;
  // fsck.fat takes the volume alone: a partition is copied out first.
  std::string vol = img;
  if (offset) {
    vol = img + ".part";
    ASSERT_EQ(tool("dd conv=sparse status=none bs=512 skip=63 if=" + quote(img) + " of=" + quote(vol), &out), 0) << out;
  }
  // With -n nothing is repaired, so an exit status of 0 means the volume was found consistent as
  // our library left it.
  EXPECT_EQ(tool("fsck.fat -n -c 437 " + quote(vol), &out), 0) << out;
  if (offset) remove(vol.c_str());
  const std::string dev = mtools_img(img, offset);
  ASSERT_EQ(tool("mdir -i " + dev + " -/ -b ::", &out), 0) << out;
  std::set<std::string> listed, want;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    std::string line = out.substr(pos, nl - pos);
    pos = nl + 1;
    // With -b each line is a full path such as "::/many/x.txt", and the first three characters are
    // cut off. Directories end in a slash and are left out, as files holds none.
    if (line.size() > 3 && line.back() != '/') listed.insert(line.substr(3));
  }
  for (const auto& [path, e] : files) want.insert(e.utf8);
  EXPECT_EQ(listed, want);
  for (const auto& [path, e] : files) {
    ASSERT_EQ(tool("mtype -i " + dev + " " + quote("::" + e.utf8), &out), 0) << out;
    // tool() merges error output into out, so a warning from mtype would also make this fail.
    EXPECT_TRUE(out == e.data) << e.utf8 << ": " << out.size() << " bytes";
    ASSERT_EQ(tool("mattrib -i " + dev + " " + quote("::" + e.utf8), &out), 0) << out;
    // The attribute letters stand in the first columns; looking no further keeps a capital R in
    // the path from counting as read-only.
    EXPECT_EQ(out.substr(0, 12).find('R') != std::string::npos, e.read_only) << out;
  }
  // The lower-case short name is shown in lower case.
  ASSERT_EQ(tool("mdir -i " + dev + " ::", &out), 0);
  // mdir pads the base name to eight columns and adds a space before the extension, which makes
  // five spaces after "s512".
  EXPECT_NE(out.find("s512     bin"), std::string::npos) << out;
  remove(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Volumes, OwnMade, testing::ValuesIn(k_OwnVolumes),
                         [](const testing::TestParamInfo<OwnVolume>& i) { return std::string(i.param.label); });

} // namespace
