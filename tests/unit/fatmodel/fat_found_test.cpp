// Faults of the FAT library that the model test and the fuzz target found,
// each reduced to the few calls that show it.
#include "FatTestDisk.h"

#include <gtest/gtest.h>

#include <string>

using namespace fattest;

namespace {

// A FAT12 volume made by mkfs.fat, mounted.
void Fat12Volume() {
  std::string path = image_path("found");
  std::string out;
  ASSERT_EQ(tool("rm -f " + quote(path) + " && mkfs.fat -C -F 12 -s 1 " + quote(path) + " 1440", &out), 0) << out;
  ASSERT_TRUE(attach(path));
  ASSERT_EQ(f_mount(&g_Fs, "", 1), FR_OK);
}

std::string ReadAll(const char* path) {
  FIL f;
  std::string data(70000, '\0');
  UINT br = 0;
  EXPECT_EQ(f_open(&f, path, FA_READ), FR_OK);
  EXPECT_EQ(f_read(&f, data.data(), static_cast<UINT>(data.size()), &br), FR_OK);
  EXPECT_EQ(f_close(&f), FR_OK);
  data.resize(br);
  return data;
}

// Appending after reading up to an end that lies inside a sector: a write
// that starts inside a sector and ends in it must still be recorded in the
// file's size. Sizes: inside the first sector, inside a later one, and the
// end of a first append that crossed a boundary.
TEST(FatFound, WriteInsideOneSectorGrowsTheFile) {
  for (UINT first : {100u, 3726u, 511u}) {
    Fat12Volume();
    std::string want = pattern(first, 1);
    FIL f;
    UINT n = 0;
    ASSERT_EQ(f_open(&f, "/F", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_write(&f, want.data(), first, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    for (unsigned round = 0; round < 2; ++round) {
      std::string more = pattern(245, 2 + round);
      std::string skip(want.size(), '\0');
      ASSERT_EQ(f_open(&f, "/F", FA_READ | FA_WRITE), FR_OK);
      ASSERT_EQ(f_read(&f, skip.data(), static_cast<UINT>(skip.size()), &n), FR_OK);
      ASSERT_EQ(f_write(&f, more.data(), 245, &n), FR_OK);
      ASSERT_EQ(n, 245u);
      ASSERT_EQ(f_close(&f), FR_OK);
      want += more;
      FILINFO fi{};
      ASSERT_EQ(f_stat("/F", &fi), FR_OK);
      EXPECT_EQ(fi.fsize, want.size()) << "first size " << first << ", append " << round;
      EXPECT_TRUE(ReadAll("/F") == want) << "content differs, first size " << first << ", append " << round;
    }
    f_mount(nullptr, "", 0);
  }
  detach();
  remove(image_path("found").c_str());
}

}  // namespace
