// The SD/MMC driver in SPI mode and its board layer, over the simulated SPI3
// and a card model in the slot: initialisation per card profile, transfers,
// every error path and whether it sticks, the range checks, and what the
// CSD sets (clock, budgets, capacity, protection).
#include <gtest/gtest.h>

#include <cstring>

#include "SdFixture.h"
#include "stm32_p407_sd_ll_spi.h"
#include "stm32_p407_sd_spi_mode.h"
#include "stm32f4xx.h"
#include "system_stm32f4xx.h"

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kInitRate = 42000000 / 256;  // 164062 Hz
constexpr uint8_t  kSlowestRate = 0x0C;         // TRAN_SPEED of rate 0: no divider fits

uint32_t BaudField() {
  return (SPI3->CR1 & SPI_CR1_BR) >> SPI_CR1_BR_Pos;
}

const DiskCtrlBlock& Dcb() {
  return *SdGetDiskCtrlBkl();
}

// Table rows print and name their test by their Name.
template <typename Case>
  requires requires(const Case& c) { c.Name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.Name;
}

struct ByName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.Name;
  }
};

// ---- Initialisation per card profile ---------------------------------------------------

using ProfileChange = void (*)(SimSdCardProfile&);

struct InitCase {
  const char* Name;
  SimSdCardProfile (*Base)();
  ProfileChange Change;  // null: the base as it is
  int      Result;
  uint8_t  Status;
  int      Kind;  // -1: not looked at
  uint32_t Hc;
};

const InitCase kInitCases[] = {
    {"SdV2HighCapacity", SdProfileHc, nullptr, 0, SD_OK, SD_KIND_SD2, 1},
    {"SdV2StandardCapacity", SdProfileSc, nullptr, 0, SD_OK, SD_KIND_SD2, 0},
    {"SdV1", SdProfileV1, nullptr, 0, SD_OK, SD_KIND_SD1, 0},
    {"Mmc", SdProfileMmc, nullptr, 0, SD_OK, SD_KIND_MMC, 0},
    {"VoltageRefusedInCmd8", SdProfileHc, [](SimSdCardProfile& p) { p.VoltageAccepted = false; }, 1, SD_NO_CARD,
     -1, 0},
    {"OcrOutsideTheWindow", SdProfileHc, [](SimSdCardProfile& p) { p.OcrVoltage = 0x00018000; },  // 2.7-2.9 V
     1, SD_NO_CARD, -1, 0},
    {"NeverReady", SdProfileHc, [](SimSdCardProfile& p) { p.ReadyMs = -1; }, 1, SD_CMD_ERROR, -1, 0},
    // The standard lets a card take a second to start up.
    {"SdReadyAfterASecond", SdProfileHc, [](SimSdCardProfile& p) { p.ReadyMs = 1000; }, 0, SD_OK, SD_KIND_SD2, 1},
    {"MmcReadyAfterASecond", SdProfileMmc, [](SimSdCardProfile& p) { p.ReadyMs = 1000; }, 0, SD_OK, SD_KIND_MMC,
     0},
    {"DeadBus", SdProfileHc, [](SimSdCardProfile& p) { p.DeadBus = true; }, 1, SD_CMD_ERROR, -1, 0},
    {"AnswerAtTheLastPoll", SdProfileHc, [](SimSdCardProfile& p) { p.ResponseDelay = 7; }, 0, SD_OK, SD_KIND_SD2, 1},
    {"AnswerAfterEightPolls", SdProfileHc, [](SimSdCardProfile& p) { p.ResponseDelay = 8; }, 1, SD_CMD_ERROR, -1,
     0},
};

class SdInitCase : public SdTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(SdInitCase, ResultStatusAndCard) {
  const InitCase& c = GetParam();
  SimSdCardProfile p = c.Base();
  if (c.Change != nullptr) c.Change(p);
  Insert(p, 8192);
  EXPECT_EQ(SdDiskInit(), c.Result);
  EXPECT_EQ(Dcb().Status, c.Status);
  if (c.Result != 0) {
    EXPECT_EQ(Dcb().BlockLen, 0u);
    return;
  }
  EXPECT_EQ(Dcb().CardKind, c.Kind);
  EXPECT_EQ(_bHC, c.Hc);
  EXPECT_EQ(Dcb().BlockCount, 8192u);
  EXPECT_EQ(Dcb().BlockLen, 512u);
  EXPECT_EQ(Dcb().Changed, 1u);
  EXPECT_EQ(LastArg(16), 512u) << "block length";
  switch (c.Kind) {
    case SD_KIND_SD2: EXPECT_EQ(LastArg(SIM_SD_ACMD | 41), 1u << 30) << "HCS"; break;
    case SD_KIND_SD1: EXPECT_EQ(LastArg(SIM_SD_ACMD | 41), 0u); break;
    default: EXPECT_GE(Count(1), 1) << "MMC: CMD1"; break;
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, SdInitCase, ::testing::ValuesIn(kInitCases), ByName());

TEST_F(SdTest, NeverReadyGivesUpAfterAHundredAttemptsFiftyMillisecondsApart) {
  SimSdCardProfile p;
  p.ReadyMs = -1;
  Insert(p, 1024);
  uint64_t start = SIMvirtualCycles();
  EXPECT_EQ(SdDiskInit(), 1);
  EXPECT_EQ(Count(SIM_SD_ACMD | 41), 100);
  EXPECT_GE((SIMvirtualCycles() - start) / SystemCoreClock, 5u) << "seconds of trying";
}

TEST_F(SdTest, NoCardFailsAsNotReadyAndSendsNothingAfterwards) {
  Insert(SdProfileHc(), 1024);
  SIMsdRemove();
  EXPECT_EQ(SdDiskInit(), 1);
  EXPECT_EQ(Dcb().Status, SD_NO_CARD);
  // The card comes back without an initialisation: the driver must still
  // refuse, with "no card" rather than "bad request" (its capacity is 0).
  Insert(SdProfileHc(), 1024);
  uint8_t buf[kBlock];
  EXPECT_EQ(SdDiskIO(buf, 0, 1, SD_OP_READ), SD_NO_CARD);
  EXPECT_EQ(Card().Bytes, 0u);
}

// ---- Transfers ---------------------------------------------------------------------------------

struct AddressCase {
  const char* Name;
  SimSdCardProfile (*Profile)();
  uint32_t Scale;  // card address = block x Scale
};

class SdTransfer : public SdTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(SdTransfer, WriteReadAndVerifyOfSeveralBlocks) {
  Insert(GetParam().Profile(), 4096);
  ASSERT_EQ(SdDiskInit(), 0);
  std::vector<uint8_t> out(3 * kBlock);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 7 + 1);
  ASSERT_EQ(SdDiskIO(out.data(), 100, 3, SD_OP_WRITE), SD_OK);
  for (uint32_t b = 0; b < 3; ++b) {
    EXPECT_EQ(image_->Read(100 + b), std::vector<uint8_t>(out.begin() + b * kBlock, out.begin() + (b + 1) * kBlock));
  }
  EXPECT_EQ(LastArg(24), 102 * GetParam().Scale);

  std::vector<uint8_t> in(3 * kBlock);
  ASSERT_EQ(SdDiskIO(in.data(), 100, 3, SD_OP_READ), SD_OK);
  EXPECT_EQ(in, out);
  EXPECT_EQ(LastArg(17), 102 * GetParam().Scale);

  ASSERT_EQ(SdDiskIO(in.data(), 100, 3, SD_OP_VERIFY), SD_OK);
  EXPECT_EQ(in, std::vector<uint8_t>(3 * kBlock, 0)) << "agreement leaves zeros";
}

const AddressCase kAddressCases[] = {
    {"HighCapacityByBlockNumber", SdProfileHc, 1},
    {"StandardCapacityByByteAddress", SdProfileSc, kBlock},
    {"SdV1ByByteAddress", SdProfileV1, kBlock},
    {"MmcByByteAddress", SdProfileMmc, kBlock},
};
INSTANTIATE_TEST_SUITE_P(Cards, SdTransfer, ::testing::ValuesIn(kAddressCases), ByName());

TEST_F(SdTest, VerifyDifferenceLeavesTheDifferenceAndSticks) {
  Insert(SdProfileHc(), 1024);
  ASSERT_EQ(SdDiskInit(), 0);
  std::vector<uint8_t> buf = SdPattern(9);
  buf[300] ^= 0x5A;
  EXPECT_EQ(SdDiskIO(buf.data(), 9, 1, SD_OP_VERIFY), SD_NO_CARD);
  std::vector<uint8_t> diff(kBlock, 0);
  diff[300] = 0x5A;
  EXPECT_EQ(buf, diff);
  EXPECT_EQ(Dcb().Status, SD_NO_CARD);
  EXPECT_EQ(SdDiskIO(buf.data(), 0, 1, SD_OP_READ), SD_NO_CARD);
}

// ---- Bad requests: refused, never stored ------------------------------------------------------

TEST_F(SdTest, BadRequestsOnATwelveBlockCard) {
  Insert(SdProfileSc(), 12);
  ASSERT_EQ(SdDiskInit(), 0);
  ASSERT_EQ(Dcb().BlockCount, 12u);
  std::vector<uint8_t> buf(kBlock * 4);
  const struct {
    const char* what;
    uint8_t*    buffer;
    uint32_t    first, count;
    int         op;
    int         result;
  } cases[] = {
      {"blocks 10 to 14", buf.data(), 10, 5, SD_OP_READ, SD_BAD_REQUEST},
      {"the last block", buf.data(), 11, 1, SD_OP_READ, SD_OK},
      {"first at the end", buf.data(), 12, 1, SD_OP_READ, SD_BAD_REQUEST},
      {"count that wraps first + count", buf.data(), 11, 0xFFFFFFF6u, SD_OP_READ, SD_BAD_REQUEST},
      {"first that wraps first + count", buf.data(), 0xFFFFFFFFu, 2, SD_OP_READ, SD_BAD_REQUEST},
      {"no buffer", nullptr, 0, 1, SD_OP_READ, SD_BAD_REQUEST},
      {"operation 3", buf.data(), 0, 1, 3, SD_BAD_REQUEST},
      {"operation -1", buf.data(), 0, 1, -1, SD_BAD_REQUEST},
  };
  for (const auto& c : cases) {
    uint64_t before = Card().Bytes;
    EXPECT_EQ(SdDiskIO(c.buffer, c.first, c.count, c.op), c.result) << c.what;
    EXPECT_EQ(Dcb().Status, SD_OK) << c.what;
    if (c.result != SD_OK) {
      EXPECT_EQ(Card().Bytes, before) << c.what << ": nothing sent";
    }
  }
}

TEST_F(SdTest, WriteProtectionFromTheCsd) {
  for (bool permanent : {false, true}) {
    SimSdCardProfile p;
    (permanent ? p.PermWriteProtect : p.TmpWriteProtect) = true;
    Insert(p, 1024);
    ASSERT_EQ(SdDiskInit(), 0);
    EXPECT_EQ(Dcb().WriteLocked, 1u);
    std::vector<uint8_t> buf = SdPattern(1);
    EXPECT_EQ(SdDiskIO(buf.data(), 1, 1, SD_OP_WRITE), SD_BAD_REQUEST) << permanent;
    EXPECT_EQ(Count(24), 0);
    EXPECT_EQ(SdDiskIO(buf.data(), 1, 1, SD_OP_READ), SD_OK) << permanent;
  }
}

// ---- Transfer errors: they stick until the next initialisation ----------------------------------

struct ErrorCase {
  const char* Name;
  void (*Fault)(SimSdCard&);
  int Op;
  int Result;
  int AfterInit;  // SdDiskInit's result afterwards
};

// A card whose CSD rate fits no divider: the clock stays at the
// initialisation rate, which sets the budgets: 16400 bytes for a read's
// token, 41000 for the busy time of a write.
SimSdCardProfile SlowCard() {
  SimSdCardProfile p;
  p.TranSpeed = kSlowestRate;
  return p;
}

const ErrorCase kErrorCases[] = {
    {"ReadErrorToken", [](SimSdCard& c) { c.BadBlock = 3; }, SD_OP_READ, SD_DATA_ERROR, 0},
    {"VerifyErrorToken", [](SimSdCard& c) { c.BadBlock = 3; }, SD_OP_VERIFY, SD_DATA_ERROR, 0},
    {"WriteError", [](SimSdCard& c) { c.BadBlock = 3; }, SD_OP_WRITE, SD_DATA_ERROR, 0},
    {"WriteCrcRejected", [](SimSdCard& c) { c.Profile.DataResponse = 0x0B; }, SD_OP_WRITE, SD_DATA_ERROR, 0},
    {"NoDataResponse", [](SimSdCard& c) { c.Profile.DataResponse = 0xFF; }, SD_OP_WRITE, SD_DATA_ERROR, 0},
    {"TokenAtTheLastPoll", [](SimSdCard& c) { c.Profile.TokenDelay = 16399; }, SD_OP_READ, SD_OK, 0},
    {"TokenTooLate", [](SimSdCard& c) { c.Profile.TokenDelay = 16400; }, SD_OP_READ, SD_CMD_ERROR, 0},
    {"BusyUpToTheBudget", [](SimSdCard& c) { c.Profile.BusyBytes = 40999; }, SD_OP_WRITE, SD_OK, 0},
    {"BusyTooLong", [](SimSdCard& c) { c.Profile.BusyBytes = 41000; }, SD_OP_WRITE, SD_CMD_ERROR, 0},
    {"CommandRefused", [](SimSdCard& c) { c.Blocks = 2; }, SD_OP_READ, SD_CMD_ERROR, 0},
    {"RemovedDuringARead", [](SimSdCard& c) { c.RemoveAfter = 3; }, SD_OP_READ, SD_CMD_ERROR, 1},
    {"RemovedDuringAWrite", [](SimSdCard& c) { c.RemoveAfter = 300; }, SD_OP_WRITE, SD_DATA_ERROR, 1},
};

class SdError : public SdTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(SdError, ResultSticksUntilInitialised) {
  const ErrorCase& c = GetParam();
  Insert(SlowCard(), 1024);
  ASSERT_EQ(SdDiskInit(), 0);
  ASSERT_EQ(_Tnac, 16400u);
  ASSERT_EQ(_Twr, 41000u);
  SimSdCard sound = Card();
  c.Fault(Card());
  std::vector<uint8_t> buf = SdPattern(3);
  EXPECT_EQ(SdDiskIO(buf.data(), 3, 1, c.Op), c.Result);
  EXPECT_EQ(Dcb().Status, c.Result);
  if (c.Result == SD_OK) return;

  uint64_t before = Card().Bytes;
  std::vector<uint8_t> other(kBlock);
  EXPECT_EQ(SdDiskIO(other.data(), 0, 1, SD_OP_READ), c.Result) << "sticks";
  EXPECT_EQ(Card().Bytes, before) << "nothing sent while it sticks";

  Card().Profile  = sound.Profile;
  Card().Blocks   = sound.Blocks;
  Card().BadBlock = sound.BadBlock;
  EXPECT_EQ(SdDiskInit(), c.AfterInit);
  if (c.AfterInit == 0) {
    EXPECT_EQ(SdDiskIO(other.data(), 0, 1, SD_OP_READ), SD_OK);
  } else {
    EXPECT_EQ(Dcb().Status, SD_NO_CARD) << "the card has left the slot";
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, SdError, ::testing::ValuesIn(kErrorCases), ByName());

// ---- What the CSD sets -----------------------------------------------------------------------------

struct CsdCase {
  const char* Name;
  SimSdCardProfile (*Base)();
  uint8_t  TranSpeed;
  uint8_t  ReadBlLen;
  uint32_t Baud;      // baud-rate field of SPI3
  uint32_t Tnac, Twr;
};

const CsdCase kCsdCases[] = {
    // 25 MHz: divider 2, 21 MHz; 100 ms and 250 ms of its clocks.
    {"Sd25MHz", SdProfileHc, 0x32, 9, 0, 2100000, 5250000},
    {"Sd50MHz", SdProfileHc, 0x5A, 9, 0, 2100000, 5250000},
    // 20 MHz: 21 MHz is too fast, so divider 4, 10.5 MHz.
    {"Sd20MHz", SdProfileHc, 0x2A, 9, 1, 1050000, 2625000},
    {"Sd1MHz", SdProfileHc, 0x09, 9, 5, 65600, 164000},
    // Exponents 4 to 7 give rate 0: the clock stays at the initialisation
    // rate, and so do the budgets (not those of an all-ones rate).
    {"SdRateZero", SdProfileHc, kSlowestRate, 9, 7, 16400, 41000},
    {"SdRateBelowTheSlowest", SdProfileHc, 0x08, 9, 7, 16400, 41000},
    // MMC: TAAC 1.5 ms, NSAC 0, R2W factor 2 at 10.5 MHz: 15 000 000 / 10 000
    // x 10 500 000 / 100 000 = 157 500 bytes, 4 times that for a write.
    {"Mmc20MHz", SdProfileMmc, 0x2A, 9, 1, 157500, 630000},
    {"StandardCapacity1024ByteBlocks", SdProfileSc, 0x32, 10, 0, 2100000, 5250000},
    {"StandardCapacity2048ByteBlocks", SdProfileSc, 0x32, 11, 0, 2100000, 5250000},
};

class SdCsd : public SdTest, public ::testing::WithParamInterface<CsdCase> {};

TEST_P(SdCsd, ClockBudgetsAndCapacity) {
  const CsdCase& c = GetParam();
  SimSdCardProfile p = c.Base();
  p.TranSpeed = c.TranSpeed;
  p.ReadBlLen = c.ReadBlLen;
  Insert(p, 8192);
  ASSERT_EQ(SdDiskInit(), 0);
  EXPECT_EQ(BaudField(), c.Baud);
  EXPECT_EQ(_Tnac, c.Tnac);
  EXPECT_EQ(_Twr, c.Twr);
  EXPECT_EQ(Dcb().BlockCount, 8192u) << "in 512-byte blocks whatever the CSD's block length";
  EXPECT_EQ(Dcb().BlockLen, 512u);
  std::vector<uint8_t> buf(kBlock);
  ASSERT_EQ(SdDiskIO(buf.data(), 8191, 1, SD_OP_READ), SD_OK);
  EXPECT_EQ(buf, SdPattern(8191));
}

INSTANTIATE_TEST_SUITE_P(Forms, SdCsd, ::testing::ValuesIn(kCsdCases), ByName());

TEST_F(SdTest, MmcAccessTimeAndNsacSetTheBudgets) {
  SimSdCardProfile p = SdProfileMmc();
  p.TranSpeed = 0x2A;
  p.Nsac      = 3;
  p.R2wFactor = 5;
  Insert(p, 1024);
  ASSERT_EQ(SdDiskInit(), 0);
  EXPECT_EQ(_Tnac, 157500u + 3000u);
  EXPECT_EQ(_Twr, (157500u + 3000u) << 5);
}

TEST_F(SdTest, HighCapacityCountUsesTheLowFourBitsOfByteSeven) {
  Insert(SdProfileHc(), 1024);
  Card().Csd[7] = 0x31;  // C_SIZE bits 21-16: only 0x1 counts
  Card().Csd[8] = 0;
  Card().Csd[9] = 0;
  ASSERT_EQ(SdDiskInit(), 0);
  EXPECT_EQ(Dcb().BlockCount, (0x10000u + 1) * 1024);
}

// ---- The board layer ------------------------------------------------------------------------------

TEST_F(SdTest, PortSetUp) {
  SdInit();
  // Master, software slave select, mode 0, 8-bit frames, MSB first, the
  // slowest clock, enabled.
  EXPECT_EQ(SPI3->CR1 & 0xFFFFu, SPI_CR1_MSTR | SPI_CR1_SSI | SPI_CR1_SSM | SPI_CR1_BR | SPI_CR1_SPE);
  EXPECT_EQ(SPI3->CRCPR, 7u);
  EXPECT_EQ(RCC->APB1ENR & 0x8000u, 0x8000u) << "SPI3's clock";
  EXPECT_EQ(GPIOC->AFR[1] & 0x000FFF00u, 0x00066600u) << "PC10..PC12: alternate function 6";
  EXPECT_EQ(GPIOC->MODER & 0x03F00000u, 0x02A00000u);
  EXPECT_EQ(GPIOC->PUPDR & 0x03F00000u, 0x01500000u) << "pull-ups";
  EXPECT_EQ((GPIOD->MODER >> 4) & 3u, GPIO_MODER_OUTPUT) << "PD2: chip select";
  EXPECT_EQ((GPIOD->PUPDR >> 4) & 3u, GPIO_PUPDR_NONE);
}

TEST_F(SdTest, PriorityGroupOneSplitsOneBitOfPreemption) {
  NVIC_PriorityGroupConfig(NVIC_PriorityGroup_1);
  NVIC_InitTypeDef irq = {SDIO_IRQn, 1, 5, ENABLE};
  NVIC_Init(&irq);
  EXPECT_EQ(NVIC->IPR[SDIO_IRQn], 0xD0) << "pre-emption 1 in the top bit, sub-priority 5 below";
  EXPECT_EQ(NVIC->ISER[1] & (1u << (SDIO_IRQn - 32)), 1u << (SDIO_IRQn - 32));
}

TEST_F(SdTest, ClockChoiceStrictlyBelowTheRequest) {
  SdInit();
  const struct {
    uint32_t request, result, baud;
  } cases[] = {
      {200000, kInitRate, 7},
      {25000000, 21000000, 0},
      {21000000, 10500000, 1},  // 21 MHz itself is not below 21 MHz
      {20000000, 10500000, 1},
      {0, kAllOnes, 1},           // nothing fits: the divider stays
      {kInitRate, kAllOnes, 1},
      {kInitRate + 1, kInitRate, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SdSetClockFreq(c.request), c.result) << c.request;
    EXPECT_EQ(BaudField(), c.baud) << c.request;
    EXPECT_EQ(SdGetClockFreq(), 42000000u >> (c.baud + 1)) << c.request;
  }
}

// Released, PD2 holds the level it last drove until the card's pull-up has
// moved the line, and with the slot empty nothing moves it: whichever that
// level was, a card in the slot is seen and an empty slot is not, by the
// line and by the initialisation (no card, not a command time-out).
// Afterwards the card is selected.
TEST_F(SdTest, CardDetectReadsTheSettledLine) {
  const struct {
    const char* Name;
    bool        InSlot;
    uint32_t    Select;  // before: 1 drives PD2 low, 0 high
  } cases[] = {
      {"card, line low (just after start-up)", true, 1},
      {"card, line high", true, 0},
      {"empty, line low", false, 1},
      {"empty, line high (a card just pulled out)", false, 0},
  };
  for (const auto& c : cases) {
    Insert(SdProfileHc(), 1024);
    SdInit();
    SdChipSelect(c.Select);
    if (!c.InSlot) SIMsdRemove();
    EXPECT_EQ(SdPresent(), c.InSlot ? 1u : 0u) << c.Name;
    EXPECT_EQ((GPIOD->MODER >> 4) & 3u, GPIO_MODER_OUTPUT) << c.Name;
    EXPECT_EQ(GPIOD->ODR & GPIO_Pin_2, 0u) << c.Name << ": selected";
    SdChipSelect(c.Select);
    EXPECT_EQ(SdDiskInit(), c.InSlot ? 0 : 1) << c.Name;
    EXPECT_EQ(Dcb().Status, c.InSlot ? SD_OK : SD_NO_CARD) << c.Name;
  }
  EXPECT_EQ(SdWriteProtect(), 0u);
}

// The board layer's waits, in virtual time: at least their nominal length,
// and not much more.
TEST_F(SdTest, DelaysLastTheirNominalTime) {
  const struct {
    const char* Name;
    void (*Wait)();
    uint64_t Us;
  } cases[] = {
      {"SdDly_1ms(0)", [] { SdDly_1ms(0); }, 0},
      {"SdDly_1ms(1)", [] { SdDly_1ms(1); }, 1000},
      {"SdDly_1ms(50), the pause between start-up attempts", [] { SdDly_1ms(50); }, 50000},
      {"SdPowerOn", [] { SdPowerOn(); }, 1000},
  };
  for (const auto& c : cases) {
    uint64_t start = SIMvirtualCycles();
    c.Wait();
    uint64_t us = (SIMvirtualCycles() - start) * 1000000 / SystemCoreClock;
    EXPECT_GE(us, c.Us) << c.Name;
    EXPECT_LE(us, c.Us + c.Us / 50 + 5) << c.Name;
  }
}

}  // namespace
