/*
 * Gives a storage test a temporary card image and lets it query what the simulated card received.
 * Insert fills a new image block by block and puts it in the slot; Count and LastArg then search
 * the card's command log. A failed image read or write aborts the process, while a failed
 * insertion is a test failure.
 */
#include "SdFixture.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

// Device time is virtual in these tests (the board reads it at its first
// question, after this).
struct VirtualTime {
  VirtualTime() { setenv("TOVRIN_SIM_CLOCK", "virtual", 1); }
} g_VirtualTime;

}  // namespace

SdImage::SdImage(uint32_t blocks) {
  char path[] = "/tmp/tovrin-sd-XXXXXX";
  fd_ = mkstemp(path);
  if (fd_ < 0) abort();
  path_ = path;
  for (uint32_t b = 0; b < blocks; ++b) Write(b, SdPattern(b));
}

SdImage::~SdImage() {
  close(fd_);
  unlink(path_.c_str());
}

std::vector<uint8_t> SdImage::Read(uint32_t block) const {
  std::vector<uint8_t> data(kBlock);
  if (pread(fd_, data.data(), kBlock, off_t(block) * kBlock) != ssize_t(kBlock)) abort();
  return data;
}

void SdImage::Write(uint32_t block, const std::vector<uint8_t>& data) const {
  // data must hold at least kBlock bytes. The cast widens before multiplying: block 8388608 starts
  // at 2^32, which 32 bits cannot hold.
  if (pwrite(fd_, data.data(), kBlock, off_t(block) * kBlock) != ssize_t(kBlock)) abort();
}

std::vector<uint8_t> SdPattern(uint32_t block) {
  std::vector<uint8_t> data(kBlock, uint8_t(block));
  memcpy(data.data(), &block, sizeof block);
  return data;
}

void SdTest::Insert(const SimSdCardProfile& profile, uint32_t blocks) {
  image_ = std::make_unique<SdImage>(blocks);
  ASSERT_TRUE(SIMsdInsert(image_->Path().c_str(), &profile));
}

int SdTest::Count(uint8_t cmd) {
  int n = 0;
  for (uint8_t c : Card().Commands) n += c == cmd;
  return n;
}

uint32_t SdTest::LastArg(uint8_t cmd) {
  // The test precedes the decrement, so the unsigned index stops at 0 and an empty log skips the
  // loop.
  for (size_t i = Card().Commands.size(); i-- > 0;) {
    if (Card().Commands[i] == cmd) return Card().Args[i];
  }
  ADD_FAILURE() << "command " << int(cmd) << " never sent";
  return 0;
}

SimSdCardProfile SdProfileHc() {
  return SimSdCardProfile{};
}

// The V1 and MMC profiles build on this one.
SimSdCardProfile SdProfileSc() {
  SimSdCardProfile p;
  p.HighCapacity = false;
  return p;
}

SimSdCardProfile SdProfileV1() {
  SimSdCardProfile p = SdProfileSc();
  p.Kind = SIM_SD_V1;
  return p;
}

SimSdCardProfile SdProfileMmc() {
  SimSdCardProfile p = SdProfileSc();
  p.Kind = SIM_MMC;
  return p;
}
