// The SD card model driven directly, byte by byte: the protocol details the
// driver relies on and that a wrong model would hide.
#include <gtest/gtest.h>

#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "SdFixture.h"
#include "SimSdCard.h"
#include "busy_delay.h"

namespace {

// Sends a command frame (CRC computed unless given) and returns the eight
// bytes polled after it.
std::vector<uint8_t> Command(SimSdCard& card, uint8_t cmd, uint32_t arg, int crc = -1) {
  uint8_t frame[6] = {uint8_t(0x40 | cmd), uint8_t(arg >> 24), uint8_t(arg >> 16), uint8_t(arg >> 8), uint8_t(arg), 0};
  frame[5] = crc < 0 ? SimSdCrc7(frame, 5) : uint8_t(crc);
  for (uint8_t b : frame) SimSdCardExchange(card, true, b);
  std::vector<uint8_t> polled;
  for (int i = 0; i < 8; ++i) polled.push_back(SimSdCardExchange(card, true, 0xFF));
  return polled;
}

// The first byte that is not 0xFF, or 0xFF.
uint8_t Answer(const std::vector<uint8_t>& polled) {
  for (uint8_t b : polled)
    if (b != 0xFF) return b;
  return 0xFF;
}

}  // namespace

// A card of its own over a fresh image.
class SdCardModel : public ::testing::Test {
 protected:
  ~SdCardModel() override { close(card_.Fd); }
  void Insert(const SimSdCardProfile& profile) {
    SimSdCardInsert(card_, profile, open(image_.Path().c_str(), O_RDWR));
  }
  // In SPI mode and ready at the first ACMD41 with HCS.
  void Ready() {
    SimSdCardProfile p;
    p.ReadyMs = 0;
    Insert(p);
    Command(card_, 0, 0);
    Command(card_, 55, 0);
    Command(card_, 41, 1u << 30);
  }

  SdImage   image_{1024};
  SimSdCard card_;
};

TEST_F(SdCardModel, Crc7OfTheFramesAHostSends) {
  const struct {
    uint8_t frame[5];
    uint8_t crc;
  } cases[] = {
      {{0x40, 0, 0, 0, 0}, 0x95},           // CMD0
      {{0x48, 0, 0, 0x01, 0xAA}, 0x87},     // CMD8, 2.7-3.6 V, pattern 0xAA
      {{0x51, 0, 0, 0, 0}, 0x55},           // CMD17, address 0
  };
  for (const auto& c : cases) EXPECT_EQ(SimSdCrc7(c.frame, 5), c.crc);
}

TEST_F(SdCardModel, OnlyCmd0WithItsCrcEntersSpiMode) {
  Insert(SimSdCardProfile{});
  EXPECT_EQ(Answer(Command(card_, 8, 0x1AA)), 0xFF) << "in SD mode nothing but CMD0 is answered";
  EXPECT_EQ(Answer(Command(card_, 0, 0, 0x01)), 0xFF) << "CMD0 with a wrong CRC";
  EXPECT_EQ(Answer(Command(card_, 0, 0)), 0x01);
  EXPECT_EQ(Answer(Command(card_, 8, 0x1AA, 0xFF)), 0x09) << "CMD8's CRC is checked in SPI mode";
}

TEST_F(SdCardModel, HighCapacityCardNeedsHcsToLeaveIdle) {
  SimSdCardProfile p;
  p.ReadyMs = 0;
  Insert(p);
  Command(card_, 0, 0);
  Command(card_, 55, 0);
  EXPECT_EQ(Answer(Command(card_, 41, 0)), 0x01);
  Command(card_, 55, 0);
  EXPECT_EQ(Answer(Command(card_, 41, 1u << 30)), 0x00);
  std::vector<uint8_t> ocr = Command(card_, 58, 0);
  EXPECT_EQ(ocr[2] & 0xC0, 0xC0) << "ready and high capacity";
}

// Its start-up time counts from the first ACMD41 after a reset (the tests'
// time is virtual).
TEST_F(SdCardModel, StartUpTakesItsTimeFromTheFirstAcmd41) {
  SimSdCardProfile p;
  p.ReadyMs = 1000;
  Insert(p);
  auto acmd41 = [this] {
    Command(card_, 55, 0);
    return Answer(Command(card_, 41, 1u << 30));
  };
  Command(card_, 0, 0);
  BusyDelayUs(2000000);
  EXPECT_EQ(acmd41(), 0x01) << "the first: time before it does not count";
  BusyDelayUs(999999);
  EXPECT_EQ(acmd41(), 0x01) << "just short of a second later";
  BusyDelayUs(1);
  EXPECT_EQ(acmd41(), 0x00) << "a second later";
  Command(card_, 0, 0);
  EXPECT_EQ(acmd41(), 0x01) << "CMD0 starts it over";
}

TEST_F(SdCardModel, DeselectEndsWhatTheCardWasSending) {
  Ready();
  Command(card_, 17, 3);
  SimSdCardExchange(card_, false, 0xFF);
  for (int i = 0; i < 600; ++i) ASSERT_EQ(SimSdCardExchange(card_, true, 0xFF), 0xFF);
}

TEST_F(SdCardModel, WriteIsAnsweredThenBusy) {
  Ready();
  EXPECT_EQ(Answer(Command(card_, 24, 7)), 0x00);
  std::vector<uint8_t> block = SdPattern(70);
  SimSdCardExchange(card_, true, 0xFE);
  for (uint8_t b : block) SimSdCardExchange(card_, true, b);
  SimSdCardExchange(card_, true, 0xFF);
  EXPECT_EQ(SimSdCardExchange(card_, true, 0xFF), 0xFF) << "while the second CRC byte goes in";
  EXPECT_EQ(SimSdCardExchange(card_, true, 0xFF), 0xE5) << "data accepted";
  for (uint32_t i = 0; i < card_.Profile.BusyBytes; ++i) ASSERT_EQ(SimSdCardExchange(card_, true, 0xFF), 0x00);
  EXPECT_EQ(SimSdCardExchange(card_, true, 0xFF), 0xFF);
  EXPECT_EQ(image_.Read(7), block);
}

TEST_F(SdCardModel, CsdStatesTheImageSize) {
  const struct {
    const char* what;
    bool        hc;
    uint8_t     readBlLen;
    uint32_t    blocks;
  } cases[] = {
      {"high capacity", true, 9, 8192},
      {"standard, 512-byte blocks", false, 9, 8192},
      {"standard, 1024-byte blocks", false, 10, 8192},
      {"standard, 2048-byte blocks", false, 11, 8192},
      {"standard, the largest multiplier", false, 9, 4096 * 512},
      {"twelve blocks", false, 9, 12},
  };
  for (const auto& c : cases) {
    SimSdCardProfile p;
    p.HighCapacity = c.hc;
    p.ReadBlLen    = c.readBlLen;
    uint8_t csd[16];
    EXPECT_EQ(SimSdCsdMake(p, c.blocks, csd), c.blocks) << c.what;
    EXPECT_EQ(csd[0] >> 6, c.hc ? 1 : 0) << c.what << ": CSD structure";
    EXPECT_EQ(csd[5] & 0xF, c.readBlLen) << c.what;
  }
}
