// Fixture of the storage tests in configuration B: the test body runs as
// the kernel's start-up task (ktest.h), with a card image of its own in the
// simulated STM32-P407's slot.
//
// Images are temporary files whose block n starts with the word n and is
// filled with the byte n & 0xFF after it, so a block read shows where it
// came from.
#ifndef SD_FIXTURE_H
#define SD_FIXTURE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SimBoard.h"
#include "SimSdCard.h"
#include "ktest.h"

constexpr uint32_t kBlock = 512;

// A temporary image of the given number of 512-byte blocks, removed when
// destroyed.
class SdImage {
 public:
  explicit SdImage(uint32_t blocks);
  ~SdImage();
  SdImage(const SdImage&) = delete;
  SdImage& operator=(const SdImage&) = delete;
  const std::string& Path() const { return path_; }
  std::vector<uint8_t> Read(uint32_t block) const;
  void Write(uint32_t block, const std::vector<uint8_t>& data) const;

 private:
  std::string path_;
  int         fd_;
};

// What block n of a fresh image holds.
std::vector<uint8_t> SdPattern(uint32_t block);

class SdTest : public Kernel {
 protected:
  // A card of the profile with an image of the given size in the slot.
  void Insert(const SimSdCardProfile& profile, uint32_t blocks);
  SimSdCard& Card() { return SIMsdCard(); }
  // How often the card received command cmd (SIM_SD_ACMD | 41 for ACMD41).
  int Count(uint8_t cmd);
  // The argument of the last such command.
  uint32_t LastArg(uint8_t cmd);

  std::unique_ptr<SdImage> image_;
};

// Profiles by name, for test tables.
SimSdCardProfile SdProfileHc();
SimSdCardProfile SdProfileSc();
SimSdCardProfile SdProfileV1();
SimSdCardProfile SdProfileMmc();

#endif
