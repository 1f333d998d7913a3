#include "StackScenarios.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "FatTools.h"
#include "SimBoard.h"
#include "SimSdCard.h"
#include "Tovrin.h"
#include "ff.h"
#include "stm32f4xx.h"

namespace {

constexpr int      TICK_HZ     = 200;
constexpr unsigned IMAGE_KIB   = 32 * 1024;
constexpr size_t   FILE_BYTES  = 48 * 1024;
constexpr size_t   CHUNK       = 700;  // not a sector multiple: partial sectors on the way

FATFS       g_Fs;
std::string g_Image;
std::string g_Trace;       // writers' chunks in the order they went in
int         g_Done;        // writers finished
FRESULT     g_Result[2];   // each writer's outcome

// The contents of a file on the image as mtools reads it.
std::string MtoolsRead(const char* name) {
  std::string out = g_Image + ".out";
  if (fattest::tool("mcopy -n -i " + g_Image + " ::" + name + " " + out) != 0) return "(mcopy failed)";
  std::ifstream in(out, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  unlink(out.c_str());
  return text.str();
}

// A fresh FAT16 image with HELLO.TXT in the slot, and the SysTick running.
void Prepare(const char* stem, const SimSdCardProfile* card) {
  g_Image = std::string("/tmp/tovrin-") + stem + "-" + std::to_string(getpid()) + ".img";
  unlink(g_Image.c_str());
  ASSERT_EQ(fattest::tool("mkfs.fat -C -n TOVRIN " + g_Image + " " + std::to_string(IMAGE_KIB)), 0);
  std::string hello = g_Image + ".hello";
  std::ofstream(hello) << "Hello from mtools\n";
  ASSERT_EQ(fattest::tool("mcopy -i " + g_Image + " " + hello + " ::HELLO.TXT"), 0);
  unlink(hello.c_str());
  ASSERT_TRUE(SIMsdInsert(g_Image.c_str(), card));

  SCB->SHPR3 &= ~(7u << 29);
  SysTick->LOAD = 168000000u / TICK_HZ - 1;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
}

// fsck.fat's verdict on the image: clean, or (lostAllowed) nothing worse
// than lost clusters, the space that an interrupted write had taken for a
// file whose directory entry never got to point at it.
void Check(bool lostAllowed) {
  std::string report;
  int status = fattest::tool("fsck.fat -n " + g_Image, &report);
  if (status == 0) return;
  std::istringstream lines(report);
  std::string findings;
  for (std::string line; std::getline(lines, line);) {
    bool routine = line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.rfind(g_Image, 0) == 0 ||
                   line == "Leaving filesystem unchanged.";
    bool lost = line.rfind("Reclaimed ", 0) == 0 && line.find(" unused cluster") != std::string::npos;
    if (!routine && !(lost && lostAllowed)) findings += line + "\n";
  }
  EXPECT_EQ(status, 1) << report;
  EXPECT_EQ(findings, "") << "fsck.fat finds the volume damaged:\n" << report;
}

void Finish() {
  Check(false);
  unlink(g_Image.c_str());
}

// Writes FILE_BYTES of the test pattern of seed to name, CHUNK bytes at a
// time, napping between chunks when nap is given.
FRESULT WriteFile(const char* name, unsigned seed, void (*nap)(int)) {
  std::string data = fattest::pattern(FILE_BYTES, seed);
  FIL f;
  FRESULT r = f_open(&f, name, FA_WRITE | FA_CREATE_ALWAYS);
  if (r != FR_OK) return r;
  for (size_t at = 0; at < data.size() && r == FR_OK; at += CHUNK) {
    UINT done = 0;
    r = f_write(&f, data.data() + at, UINT(std::min(CHUNK, data.size() - at)), &done);
    g_Trace += name[0];
    if (nap != nullptr) nap(1);
  }
  FRESULT closed = f_close(&f);
  return r != FR_OK ? r : closed;
}

void (*g_Nap)(int);

void WriterA() {
  g_Result[0] = WriteFile("A.BIN", 1, g_Nap);
  ++g_Done;
}

void WriterB() {
  g_Result[1] = WriteFile("B.BIN", 2, g_Nap);
  ++g_Done;
}

void WaitForWriters(const StackApi& api, int count) {
  for (int n = 0; g_Done < count && n < 100000; ++n) api.Nap(1);
  ASSERT_EQ(g_Done, count);
}

}  // namespace

void StackTwoTasks(const StackApi& api) {
  SimSdCardProfile card;
  Prepare("two-tasks", &card);
  ASSERT_EQ(f_mount(&g_Fs, "0:", 1), FR_OK);

  g_Nap = api.Nap;
  api.Spawn(WriterA);
  api.Spawn(WriterB);
  FIL f;
  char text[64] = {};
  UINT got = 0;
  ASSERT_EQ(f_open(&f, "HELLO.TXT", FA_READ), FR_OK);
  EXPECT_EQ(f_read(&f, text, sizeof text - 1, &got), FR_OK);
  EXPECT_EQ(f_close(&f), FR_OK);
  EXPECT_STREQ(text, "Hello from mtools\n");
  WaitForWriters(api, 2);
  EXPECT_EQ(g_Result[0], FR_OK);
  EXPECT_EQ(g_Result[1], FR_OK);
  EXPECT_NE(g_Trace.find("AB"), std::string::npos) << g_Trace;
  EXPECT_NE(g_Trace.find("BA"), std::string::npos) << "the writers took turns: " << g_Trace;
  ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);

  EXPECT_TRUE(MtoolsRead("A.BIN") == fattest::pattern(FILE_BYTES, 1)) << "A.BIN as mtools reads it";
  EXPECT_TRUE(MtoolsRead("B.BIN") == fattest::pattern(FILE_BYTES, 2)) << "B.BIN as mtools reads it";
  Finish();
}

void StackCardRemovedMidWrite(const StackApi& api) {
  SimSdCardProfile card;
  card.Kind = SIM_SD_V1;
  card.HighCapacity = false;
  // Selected bytes into the write: in the directory entry's creation, in
  // the first data sectors, after the first allocation reached the FAT, and
  // well into the file.
  for (uint64_t removeAfter : {100u, 1500u, 6000u, 30000u}) {
    SCOPED_TRACE("card removed after " + std::to_string(removeAfter) + " bytes");
    Prepare("removed", &card);
    ASSERT_EQ(f_mount(&g_Fs, "0:", 1), FR_OK);
    ASSERT_EQ(WriteFile("KEPT.BIN", 3, nullptr), FR_OK);

    SIMsdCard().RemoveAfter = removeAfter;
    EXPECT_EQ(WriteFile("LOST.BIN", 4, nullptr), FR_DISK_ERR);

    ASSERT_TRUE(SIMsdInsert(g_Image.c_str(), &card));
    api.Nap(1);
    ASSERT_EQ(f_mount(&g_Fs, "0:", 1), FR_OK);
    ASSERT_EQ(WriteFile("AFTER.BIN", 5, nullptr), FR_OK);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    Check(true);
    EXPECT_TRUE(MtoolsRead("KEPT.BIN") == fattest::pattern(FILE_BYTES, 3)) << "KEPT.BIN survives";
    EXPECT_TRUE(MtoolsRead("AFTER.BIN") == fattest::pattern(FILE_BYTES, 5)) << "AFTER.BIN is whole";
    unlink(g_Image.c_str());
  }
}

void StackRemountWhileInUse(const StackApi& api) {
  SimSdCardProfile card;
  Prepare("remount", &card);
  ASSERT_EQ(f_mount(&g_Fs, "0:", 1), FR_OK);
  g_Nap = nullptr;  // one long write: the caller's ticks find the writer inside the library
  api.Spawn(WriterA);
  int refused = 0;
  while (g_Done == 0) {
    api.Nap(1);
    if (g_Done == 0 && g_Fs.sobj->Owner != nullptr) {
      EXPECT_EQ(f_mount(&g_Fs, "0:", 1), FR_INT_ERR) << "the writer holds the volume";
      ++refused;
    }
  }
  EXPECT_GT(refused, 0) << "the writer was never found inside the library";
  EXPECT_EQ(g_Result[0], FR_OK);
  ASSERT_EQ(f_mount(&g_Fs, "0:", 1), FR_OK) << "free again";
  ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
  EXPECT_TRUE(MtoolsRead("A.BIN") == fattest::pattern(FILE_BYTES, 1));
  Finish();
}
