// The SD card path of the STM32F4-Discovery on the simulated board: the SDIO
// card driver against the card model (identification of each card kind,
// transfers of one and many blocks, aligned and not, the error paths), the
// disk I/O layer over it (drive and range checks, the 4 GiB window, a card
// pulled out, the time stamp), the cost of blocks in virtual time, and the bus address
// table that simulated DMA works through.
//
// The program runs as the kernel's start-up task in virtual time, so the
// card's interrupts are taken on this thread before the register access
// that raised them returns. Each test case runs in a process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "SimBoard.h"
#include "SimBusAddress.h"
#include "SimDma.h"
#include "SimSdCard.h"
#include "TovrinSim.h"
#include "busy_delay.h"
#include "diskio.h"
#include "stm32f4_discovery_sdio_sd.h"
#include "stm32f4xx.h"

namespace {

constexpr uint32_t BLOCK = 512;
constexpr uint64_t MIB = 1024 * 1024;
constexpr uint64_t CPU_HZ = 144000000;  // the Discovery's clock: virtual cycles of a second

// A card image in the test's temporary directory: size bytes, block n
// filled with its number's low byte.
class Image {
 public:
  // ftruncate sets the full size at once and the loop writes only the first 64 blocks (32 KiB), so
  // the rest is a hole that reads as zeros and even a 5 GiB card takes little disk space. An image
  // smaller than 64 blocks is filled to its end. The checks are EXPECT, not ASSERT, because a
  // fatal assertion returns from its function and cannot be used in a constructor.
  explicit Image(uint64_t size) {
    char name[] = "/tmp/sdio_test_XXXXXX";
    // mkstemp overwrites the X's in place, so the name has to be a writable array and is copied to
    // m_Path only after the call.
    m_Fd = mkstemp(name);
    m_Path = name;
    EXPECT_EQ(ftruncate(m_Fd, off_t(size)), 0);
    std::vector<uint8_t> block(BLOCK);
    for (uint64_t n = 0; n < 64 && n * BLOCK < size; ++n) {
      memset(block.data(), int(n & 0xFF), BLOCK);
      EXPECT_EQ(pwrite(m_Fd, block.data(), BLOCK, off_t(n * BLOCK)), ssize_t(BLOCK));
    }
  }
  ~Image() {
    close(m_Fd);
    unlink(m_Path.c_str());
  }
  const char* Path() const { return m_Path.c_str(); }
  // Reads the file directly, past the card model and the driver, so a test can tell what a write
  // really stored without trusting the read path. The offset has 64 bits and reaches beyond 4 GiB.
  std::vector<uint8_t> Read(uint64_t at, size_t n) const {
    std::vector<uint8_t> bytes(n);
    EXPECT_EQ(pread(m_Fd, bytes.data(), n, off_t(at)), ssize_t(n));
    return bytes;
  }
  void Write(uint64_t at, const std::vector<uint8_t>& bytes) const {
    EXPECT_EQ(pwrite(m_Fd, bytes.data(), bytes.size(), off_t(at)), ssize_t(bytes.size()));
  }

 private:
  int m_Fd;
  std::string m_Path;
};

// A card of the kind named (sdhc, sdsc, sd1, mmc) over the image into the
// slot.
bool Insert(const Image& image, const char* kind = "sdhc") {
  SimSdCardProfile profile;
  profile.HighCapacity = strcmp(kind, "sdhc") == 0;
  profile.Kind = strcmp(kind, "sd1") == 0 ? SIM_SD_V1 : strcmp(kind, "mmc") == 0 ? SIM_MMC : SIM_SD_V2;
  return SIMsdInsert(image.Path(), &profile);
}

// Interrupt n is served by entry n + 1 of the table. A transfer needs both entries, the
// controller's and the DMA stream's, which one test shows by taking the second away again.
void AttachInterrupts() {
  G_OSisrTbl[SDIO_IRQn + 1] = SD_ProcessIRQSrc;
  G_OSisrTbl[DMA2_Stream3_IRQn + 1] = SD_ProcessDMAIRQ;
}

// Enables the SDIO interrupt as the disk layer does, then the driver's
// initialisation.
SD_Error InitCard() {
  NVIC_InitTypeDef irq = {SDIO_IRQn, 0, 0, ENABLE};
  NVIC_Init(&irq);
  return SD_Init();
}

// Neighbouring bytes differ by 7 modulo 256, so data shifted by fewer than 256 bytes does not
// compare equal; the sequence repeats after 256 bytes. Seed 3 gives 3, 10, 17 and so on. The
// callers vary the seed so that one case's data is not taken for another's.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(seed + i * 7);
  return bytes;
}

// The wait is called even when the start was refused, and the start's error is then the one
// returned because it came first. On SD_OK the blocks are in the buffer.
SD_Error Read(uint8_t* buf, uint32_t addr, uint32_t count) {
  SD_Error start = SD_ReadMultiBlocks(buf, addr, BLOCK, count);
  SD_Error end = SD_WaitReadOperation();
  return start != SD_OK ? start : end;
}

// SD_OK means the card has taken the data, not that it has finished programming it: the first
// status after a write is still busy. Call Settle before relying on the card being idle.
SD_Error Write(const uint8_t* buf, uint32_t addr, uint32_t count) {
  SD_Error start = SD_WriteMultiBlocks(buf, addr, BLOCK, count);
  SD_Error end = SD_WaitWriteOperation();
  return start != SD_OK ? start : end;
}

// Polls the card back to its transfer state; the states seen on the way.
std::vector<SDTransferState> Settle() {
  std::vector<SDTransferState> seen;
  for (int n = 0; n < 10; ++n) {
    seen.push_back(SD_GetStatus());
    if (seen.back() != SD_TRANSFER_BUSY) break;
  }
  return seen;
}

class Sdio : public ::testing::Test {
 protected:
  void SetUp() override { AttachInterrupts(); }
};

TEST_F(Sdio, InitialisationIdentifiesEachCardKind) {
  struct Case {
    const char* what;
    uint64_t    size;
    const char* kind;  // null: an empty slot
    SD_Error    want;
    uint8_t     type;
    // In bytes, which 32 bits cannot hold for every card: 2048 MiB is 2^31 and fits, while 5120
    // MiB is 0x140000000 and has to be reported as 0xFFFFFFFF.
    uint32_t    capacity;
  };
  const Case cases[] = {
      {"version 1 card, byte addresses", 8 * MIB, "sd1", SD_OK, STD_CAPACITY_SD_CARD_V1_1, 8 * MIB},
      {"version 2 standard capacity", 16 * MIB, "sdsc", SD_OK, STD_CAPACITY_SD_CARD_V2_0, 16 * MIB},
      {"high capacity, capacity from C_SIZE", 2048 * MIB, "sdhc", SD_OK, HIGH_CAPACITY_SD_CARD, 0x80000000u},
      {"high capacity of 5 GiB: the 32-bit count saturates", 5120 * MIB, "sdhc", SD_OK, HIGH_CAPACITY_SD_CARD,
       0xFFFFFFFFu},
      {"MMC card: silent on the SD commands", 8 * MIB, "mmc", SD_CMD_RSP_TIMEOUT, 0, 0},
      {"empty slot: no answer to the first command that needs one", 8 * MIB, nullptr, SD_CMD_RSP_TIMEOUT, 0, 0},
  };
  for (const Case& c : cases) {
    Image image(c.size);
    // The card of the previous round is still in the slot although its image has gone out of
    // scope. Without this call the empty-slot case would find that card.
    SIMsdRemove();
    if (c.kind != nullptr) {
      ASSERT_TRUE(Insert(image, c.kind)) << c.what;
    }
    EXPECT_EQ(InitCard(), c.want) << c.what;
    SD_CardInfo info;
    // Read after a failed initialisation too. The failing cases follow the successful ones in the
    // same process, so type and capacity 0 also show that nothing of the previous card is left in
    // the driver.
    SD_GetCardInfo(&info);
    EXPECT_EQ(info.CardType, c.type) << c.what;
    EXPECT_EQ(info.CardCapacity, c.capacity) << c.what;
    if (c.want == SD_OK) {
      EXPECT_EQ(info.CardBlockSize, BLOCK) << c.what;
      // The clock divider is masked in but absent from the expected value, so it must be 0: the
      // controller divides its 48 MHz by CLKDIV + 2, which gives 24 MHz.
      EXPECT_EQ(SDIO->CLKCR & (SDIO_CLKCR_WIDBUS | SDIO_CLKCR_CLKDIV), SDIO_CLKCR_WIDBUS_4) << c.what
          << ": four lines at 24 MHz";
      EXPECT_EQ(SD_GetStatus(), SD_TRANSFER_OK) << c.what;
    }
  }
}

// The controller's rules for its power and clock registers, in bus time: a
// write too soon after the previous one is dropped; the card hears no
// command before its supply ramp and 74 clocks.
TEST_F(Sdio, PowerAndClockWritesNeedTheirSpacing) {
  struct Case {
    const char* what;
    bool        firstPower, secondPower;
    uint32_t    pauseUs;  // between the writes
    bool        taken;    // the second write
  };
  const Case cases[] = {
      {"POWER right after POWER", true, true, 0, false},
      {"POWER a microsecond after POWER", true, true, 1, true},
      {"CLKCR right after CLKCR", false, false, 0, false},
      {"POWER right after CLKCR", false, true, 0, false},
      {"CLKCR a microsecond after CLKCR", false, false, 1, true},
      {"CLKCR right after POWER", true, false, 0, true},
  };
  auto reg = [](bool power) -> Reg32& { return power ? SDIO->POWER : SDIO->CLKCR; };
  for (const Case& c : cases) {
    // For two writes to one register the values differ, so a dropped second write can be seen:
    // POWER goes from 0 to on, CLKCR from 118 to 118 with the clock enabled. The divider 118 makes
    // 48 MHz / 120 = 400 kHz.
    uint32_t first = c.firstPower ? 0 : 118, second = c.secondPower ? SDIO_POWER_PWRCTRL : 118 | SDIO_CLKCR_CLKEN;
    // What the second register must hold if its write is dropped: the first value when both writes
    // go to the same register, otherwise what it held before this case.
    uint32_t before = c.firstPower == c.secondPower ? first : uint32_t(reg(c.secondPower));
    // Keeps the last write of the previous case far enough away that this case's first write is
    // not itself dropped.
    BusyDelayUs(10);
    reg(c.firstPower) = first;
    BusyDelayUs(c.pauseUs);
    reg(c.secondPower) = second;
    EXPECT_EQ(reg(c.secondPower), c.taken ? second : before) << c.what;
  }
}

TEST_F(Sdio, TheCardHearsNothingBeforeItsPowerUpTime) {
  Image image(8 * MIB);
  ASSERT_TRUE(Insert(image));
  struct Case {
    const char* what;
    uint32_t    waitUs;  // after power and clock came on
    uint32_t    flags;   // of CMD8
  };
  const Case cases[] = {
      {"at once", 0, SDIO_STA_CTIMEOUT},
      {"74 clocks at 400 kHz, no supply ramp", 200, SDIO_STA_CTIMEOUT},
      {"1 ms and 74 clocks", 1185, SDIO_STA_CMDREND},
  };
  for (const Case& c : cases) {
    // Each round switches the supply off first, so the ramp and the clock count start again and
    // the waits do not add up over the cases. The pause after it is needed because a second POWER
    // write straight after the first would be dropped.
    SDIO->POWER = 0;
    BusyDelayUs(10);
    SDIO->POWER = SDIO_POWER_PWRCTRL;
    BusyDelayUs(1);
    SDIO->CLKCR = 118 | SDIO_CLKCR_CLKEN;
    BusyDelayUs(c.waitUs);
    // Clears the flags of the previous round's command; otherwise its time-out would still stand
    // in STA beside this round's result.
    SDIO->ICR = ~0u;
    SDIO->ARG = 0x1AA;
    SDIO->CMD = 8 | SDIO_CMD_WAITRESP_SHORT | SDIO_CMD_CPSMEN;
    // There is no polling loop: the test counts on the model having settled the command's outcome
    // by the time STA is read.
    EXPECT_EQ(SDIO->STA & (SDIO_STA_CTIMEOUT | SDIO_STA_CMDREND), c.flags) << c.what;
  }
}

TEST_F(Sdio, InitialisationFailsWithTheCardsReason) {
  struct Case {
    const char* what;
    // Changes one property of an otherwise default card. The lambdas in the table capture nothing,
    // which is what lets them convert to this plain function pointer.
    void (*change)(SimSdCardProfile&);
    SD_Error    want;
  };
  const Case cases[] = {
      {"our supply refused in the CMD8 echo", [](SimSdCardProfile& p) { p.VoltageAccepted = false; },
       SD_INVALID_VOLTRANGE},
      {"never finishes powering up", [](SimSdCardProfile& p) { p.ReadyMs = -1; }, SD_INVALID_VOLTRANGE},
      {"ready only after a second", [](SimSdCardProfile& p) { p.ReadyMs = 1000; }, SD_OK},
  };
  Image image(8 * MIB);
  for (const Case& c : cases) {
    SimSdCardProfile profile;
    c.change(profile);
    ASSERT_TRUE(SIMsdInsert(image.Path(), &profile)) << c.what;
    // Taken after the card is inserted, so the difference covers the initialisation alone. A card
    // that never becomes ready must be polled for at least 144,000,000 cycles; together with the
    // card that is ready after 1000 ms and must still succeed, this keeps the driver from giving
    // up early.
    uint64_t before = SIMvirtualCycles();
    EXPECT_EQ(InitCard(), c.want) << c.what;
    if (profile.ReadyMs < 0) {
      EXPECT_GE(SIMvirtualCycles() - before, CPU_HZ) << c.what << ": the card is given a second";
    }
  }
}

TEST_F(Sdio, ReadsAndWritesOneAndManyBlocks) {
  struct Case {
    const char* what;
    const char* kind;
    uint64_t    size;
    uint32_t    block;   // first block
    uint32_t    count;
    size_t      offset;  // of the buffer from a word boundary
  };
  const Case cases[] = {
      {"one block, byte addresses", "sdsc", 8 * MIB, 3, 1, 0},
      {"many blocks, byte addresses", "sd1", 8 * MIB, 10, 9, 0},
      {"buffer off a word boundary (byte-wide DMA)", "sdsc", 8 * MIB, 20, 3, 1},
      {"high capacity: block addresses", "sdhc", 2048 * MIB, 4000000, 5, 0},
      {"last block of the card", "sdhc", 8 * MIB, 8 * MIB / BLOCK - 1, 1, 2},
  };
  for (const Case& c : cases) {
    Image image(c.size);
    ASSERT_TRUE(Insert(image, c.kind));
    ASSERT_EQ(InitCard(), SD_OK) << c.what;
    size_t bytes = size_t(c.count) * BLOCK;
    // The vectors' storage begins on a word boundary, so the offset alone decides the alignment.
    // The 8 spare bytes leave room for the largest offset, 2, and for the byte behind the data,
    // whose 0xEE must survive the read.
    std::vector<uint8_t> out(bytes + 8), in(bytes + 8, 0xEE);
    std::vector<uint8_t> data = Pattern(bytes, uint8_t(c.block));
    memcpy(out.data() + c.offset, data.data(), bytes);
    // The driver is given a byte address for every kind of card, high capacity included, and has
    // to convert it itself. The largest here, 4000000 x 512 = 2,048,000,000, still fits in 32
    // bits.
    uint32_t addr = c.block * BLOCK;

    EXPECT_EQ(Write(out.data() + c.offset, addr, c.count), SD_OK) << c.what;
    std::vector<SDTransferState> settled = Settle();
    // The very first poll must find the card busy, which proves that the write returned before
    // programming ended and that Settle has something to wait for.
    EXPECT_EQ(settled.front(), SD_TRANSFER_BUSY) << c.what << ": programming after a write";
    EXPECT_EQ(settled.back(), SD_TRANSFER_OK) << c.what;
    EXPECT_EQ(image.Read(uint64_t(c.block) * BLOCK, bytes), data) << c.what;

    EXPECT_EQ(Read(in.data() + c.offset, addr, c.count), SD_OK) << c.what;
    EXPECT_EQ(Settle().back(), SD_TRANSFER_OK) << c.what;
    EXPECT_TRUE(memcmp(in.data() + c.offset, data.data(), bytes) == 0) << c.what;
    EXPECT_EQ(in[c.offset + bytes], 0xEE) << c.what << ": nothing past the blocks";
  }
}

// The memory side of the stream must never burst across a 1 KB boundary:
// the chip drops such a burst without a word to the driver. Buffers of
// every alignment, each across a boundary, moved whole in both directions.
TEST_F(Sdio, BuffersAcrossAOneKiBBoundaryMoveWhole) {
  alignas(1024) static uint8_t area[8 * 1024];
  // With the area aligned to 1 KB, an offset is also the distance from a boundary. At 1012 the
  // buffer is word-aligned with 12 bytes left before 1024, so a burst of four words, 16 bytes,
  // started there would cross. The largest offset, 1952, plus 4096 bytes ends at 6048, inside the
  // area.
  const size_t offsets[] = {1024 - 12, 1024 - 13, 1024 - 2, 2048 - 16 * 6};  // word, byte, half-word, 16 bytes
  const uint32_t count = 8;  // 4 KB, as the shell's perf moves them
  const size_t bytes = count * BLOCK;
  Image image(8 * MIB);
  ASSERT_TRUE(Insert(image));
  ASSERT_EQ(InitCard(), SD_OK);
  // The count runs on over all transfers, so it is compared with its value at the start, not with
  // zero.
  uint32_t busErrors = SIMdmaBusErrors();
  for (size_t offset : offsets) {
    uint8_t* buf = area + offset;
    std::vector<uint8_t> data = Pattern(bytes, uint8_t(offset));
    memcpy(buf, data.data(), bytes);
    // The offset doubles as the number of the first block; the highest, 1952 + 8, is far below the
    // card's 16384 blocks.
    uint32_t addr = uint32_t(offset) * BLOCK;
    EXPECT_EQ(Write(buf, addr, count), SD_OK) << offset;
    EXPECT_EQ(Settle().back(), SD_TRANSFER_OK) << offset;
    EXPECT_TRUE(image.Read(addr, bytes) == data) << "written from offset " << offset;
    // Wipes the data just written from the same buffer, so the comparison below can succeed only
    // if the read brings it back.
    memset(area, 0xEE, sizeof area);
    EXPECT_EQ(Read(buf, addr, count), SD_OK) << offset;
    EXPECT_EQ(Settle().back(), SD_TRANSFER_OK) << offset;
    EXPECT_TRUE(memcmp(buf, data.data(), bytes) == 0) << "read into offset " << offset;
    EXPECT_EQ(SIMdmaBusErrors(), busErrors) << "no memory burst across a 1 KB boundary at offset " << offset;
  }
}

TEST_F(Sdio, ErrorPathsEndTheTransferWithTheirCode) {
  Image image(8 * MIB);
  const uint32_t blocks = 8 * MIB / BLOCK;
  std::vector<uint8_t> buf(4 * BLOCK);
  struct Case {
    const char* what;
    bool        read;
    uint8_t*    buffer;
    uint32_t    addr;
    uint16_t    blockSize;
    uint32_t    count;
    SD_Error    want;
  };
  const Case cases[] = {
      {"read beyond the card", true, buf.data(), blocks * BLOCK, BLOCK, 1, SD_ADDR_OUT_OF_RANGE},
      {"write beyond the card", false, buf.data(), blocks * BLOCK, BLOCK, 2, SD_ADDR_OUT_OF_RANGE},
      {"read running off the end: no more data", true, buf.data(), (blocks - 1) * BLOCK, BLOCK, 2,
       SD_DATA_TIMEOUT},
      {"blocks of 1024 bytes", true, buf.data(), 0, 1024, 1, SD_INVALID_PARAMETER},
      {"no blocks", true, buf.data(), 0, BLOCK, 0, SD_INVALID_PARAMETER},
      {"no buffer", false, nullptr, 0, BLOCK, 1, SD_INVALID_PARAMETER},
  };
  ASSERT_TRUE(Insert(image));
  ASSERT_EQ(InitCard(), SD_OK);
  for (const Case& c : cases) {
    SD_Error start = c.read ? SD_ReadMultiBlocks(c.buffer, c.addr, c.blockSize, c.count)
                            : SD_WriteMultiBlocks(c.buffer, c.addr, c.blockSize, c.count);
    SD_Error end = c.read ? SD_WaitReadOperation() : SD_WaitWriteOperation();
    // The wait alone must report the error, whether the start was refused or the transfer failed
    // later. That is why the Read and Write helpers, which prefer the start's code, are not used
    // here.
    EXPECT_EQ(end, c.want) << c.what;
    EXPECT_TRUE(start == SD_OK || start == c.want) << c.what;
    // The next case uses the same card without a new initialisation, so a card left sending or
    // receiving would spoil it.
    EXPECT_EQ(Settle().back(), SD_TRANSFER_OK) << c.what << ": the card is ready for the next one";
  }
  EXPECT_EQ(Read(buf.data(), 5 * BLOCK, 2), SD_OK) << "a good transfer after them";
}

TEST_F(Sdio, CardPulledOutFailsEveryCommandUntilTheNextInit) {
  Image image(8 * MIB);
  ASSERT_TRUE(Insert(image));
  ASSERT_EQ(InitCard(), SD_OK);
  // Nothing tells the driver that the card is gone; it has to learn it from a command that gets no
  // answer, so both transfers fail with the command's time-out and not with the one for data.
  SIMsdRemove();
  std::vector<uint8_t> buf(BLOCK);
  EXPECT_EQ(Read(buf.data(), 0, 1), SD_CMD_RSP_TIMEOUT);
  EXPECT_EQ(Write(buf.data(), 0, 1), SD_CMD_RSP_TIMEOUT);
  EXPECT_EQ(SD_GetStatus(), SD_TRANSFER_ERROR);
  ASSERT_TRUE(Insert(image));
  EXPECT_EQ(SD_GetStatus(), SD_TRANSFER_ERROR) << "a card put in again has no address yet";
  EXPECT_EQ(InitCard(), SD_OK);
  EXPECT_EQ(Read(buf.data(), 0, 1), SD_OK);
}

TEST_F(Sdio, WithoutItsInterruptsATransferEndsInATimeOut) {
  Image image(8 * MIB);
  ASSERT_TRUE(Insert(image));
  ASSERT_EQ(InitCard(), SD_OK);
  // Replaced only after the initialisation, which therefore ran with both handlers. The SDIO
  // handler stays in place, but the driver no longer hears from the DMA stream.
  G_OSisrTbl[DMA2_Stream3_IRQn + 1] = OSinvalidISR;
  std::vector<uint8_t> buf(BLOCK);
  uint64_t before = SIMvirtualCycles();
  EXPECT_EQ(Read(buf.data(), 0, 1), SD_DATA_TIMEOUT);
  EXPECT_GE(SIMvirtualCycles() - before, CPU_HZ / 2) << "not before the card's data time-out of 0.5 s";
}

TEST_F(Sdio, BlocksCostTheirBitsAtTheBusRate) {
  Image image(8 * MIB);
  ASSERT_TRUE(Insert(image));
  ASSERT_EQ(InitCard(), SD_OK);
  std::vector<uint8_t> buf(16 * BLOCK);
  // Measures one read in virtual cycles. Subtracting two such costs cancels what does not depend
  // on the number of blocks, such as commands and set-up, and leaves 8 blocks: 8 x 1042 x 6 =
  // 50,016 cycles. Virtual time makes an exact comparison possible.
  auto cost = [&](uint32_t count) {
    uint64_t before = SIMvirtualCycles();
    EXPECT_EQ(Read(buf.data(), 0, count), SD_OK);
    return SIMvirtualCycles() - before;
  };
  // A block on four lines: 1024 data clocks, 16 of CRC, start and end bit;
  // at 24 MHz that is 1042 x 6 processor cycles of 144 MHz.
  EXPECT_EQ(cost(16) - cost(8), 8u * 1042 * 6);
}

// ---- The disk I/O layer ---------------------------------------------------------------------

TEST_F(Sdio, DiskLayerRefusesOtherDrivesAndAnUninitialisedOne) {
  Image image(8 * MIB);
  ASSERT_TRUE(Insert(image));
  uint8_t buf[BLOCK];
  DWORD count;
  struct Case {
    const char* what;
    BYTE        drive;
  };
  // The order matters: drive 0 is tried before its initialisation, and the loop then initialises
  // it, so that drive 1 is refused while drive 0 is working.
  for (const Case& c : {Case{"drive 0 before disk_initialize", 0}, Case{"drive 1", 1}}) {
    EXPECT_EQ(disk_status(c.drive), STA_NOINIT) << c.what;
    EXPECT_EQ(disk_read(c.drive, buf, 0, 1), RES_PARERR) << c.what;
    EXPECT_EQ(disk_write(c.drive, buf, 0, 1), RES_PARERR) << c.what;
    EXPECT_EQ(disk_ioctl(c.drive, GET_SECTOR_COUNT, &count), RES_NOTRDY) << c.what;
    if (c.drive == 0) {
      EXPECT_EQ(disk_initialize(0), 0);
    }
  }
  EXPECT_EQ(disk_status(0), 0);
  // Initialising the disk also sets the processor-wide priority grouping: one bit of pre-emption
  // priority and three of subpriority. This affects the priorities of all interrupts, not just the
  // card's.
  EXPECT_EQ(SCB->AIRCR & SCB_AIRCR_PRIGROUP, NVIC_PriorityGroup_1);
}

TEST_F(Sdio, DiskLayerControlCommands) {
  Image image(8 * MIB);
  ASSERT_TRUE(Insert(image));
  ASSERT_EQ(disk_initialize(0), 0);
  DWORD dword = 0;
  // The sector size is returned as a WORD, the other values as a DWORD, so the variable passed
  // must match the command.
  WORD word = 0;
  EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
  EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &dword), RES_OK);
  EXPECT_EQ(dword, 8 * MIB / BLOCK);
  EXPECT_EQ(disk_ioctl(0, GET_SECTOR_SIZE, &word), RES_OK);
  EXPECT_EQ(word, BLOCK);
  EXPECT_EQ(disk_ioctl(0, GET_BLOCK_SIZE, &dword), RES_OK);
  EXPECT_EQ(dword, 1u);
  // Erasing is answered with RES_ERROR, whereas a command number the layer does not know gives
  // RES_PARERR.
  EXPECT_EQ(disk_ioctl(0, CTRL_ERASE_SECTOR, &dword), RES_ERROR);
  EXPECT_EQ(disk_ioctl(0, 5, &dword), RES_PARERR);
}

TEST_F(Sdio, DiskLayerRangeChecksCannotWrap) {
  Image image(8 * MIB);
  ASSERT_TRUE(Insert(image));
  ASSERT_EQ(disk_initialize(0), 0);
  const DWORD sectors = 8 * MIB / BLOCK;
  std::vector<uint8_t> buf(2 * BLOCK);
  struct Case {
    const char* what;
    DWORD       sector;
    UINT        count;
    DRESULT     want;
  };
  const Case cases[] = {
      {"last sector", sectors - 1, 1, RES_OK},
      {"first sector past the end", sectors, 1, RES_PARERR},
      {"two sectors from the last", sectors - 1, 2, RES_PARERR},
      {"first + count wraps to a small number", 0xFFFFFFFFu, 2, RES_PARERR},
      {"count alone wraps", 1, 0xFFFFFFFFu, RES_PARERR},
      {"no sectors: nothing to do", 0, 0, RES_OK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(disk_read(0, buf.data(), c.sector, c.count), c.want) << c.what;
    // The write follows the read of the same sectors, so in the case of the last sector it puts
    // back what was just read.
    EXPECT_EQ(disk_write(0, buf.data(), c.sector, c.count), c.want) << c.what;
  }
}

TEST_F(Sdio, DiskLayerReachesOnlyTheFirstFourGiB) {
  Image image(5120 * MIB);
  ASSERT_TRUE(Insert(image));
  ASSERT_EQ(disk_initialize(0), 0);
  // 2^23 sectors of 512 bytes are exactly 2^32 bytes. The card has 10,485,760 sectors, but the
  // layer must report only 8,388,608.
  const DWORD last = (1u << 23) - 1;  // byte address 0xFFFFFE00
  DWORD sectors = 0;
  EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
  EXPECT_EQ(sectors, last + 1) << "every sector whose byte address has 32 bits";
  std::vector<uint8_t> data = Pattern(2 * BLOCK, 0x5A), back(2 * BLOCK);
  // Ends exactly at the 4 GiB limit and must be accepted, so the limit is not drawn one sector too
  // low.
  EXPECT_EQ(disk_write(0, data.data(), last - 1, 2), RES_OK);
  EXPECT_EQ(image.Read(uint64_t(last - 1) * BLOCK, 2 * BLOCK), data) << "written where it belongs";
  EXPECT_EQ(disk_read(0, back.data(), last, 1), RES_OK);
  EXPECT_TRUE(memcmp(back.data(), data.data() + BLOCK, BLOCK) == 0);
  EXPECT_EQ(disk_read(0, back.data(), last, 2), RES_PARERR) << "its second sector's address would wrap to 0";
  EXPECT_EQ(disk_read(0, back.data(), last + 1, 1), RES_PARERR);
  // Cut to 32 bits, the address of last + 2 would be 512, which is sector 1. The two checks below
  // rely on the image's initial fill, where sector 0 holds zeros and sector 1 holds ones.
  EXPECT_EQ(disk_write(0, data.data(), last + 2, 1), RES_PARERR);
  EXPECT_EQ(image.Read(0, 1)[0], 0) << "sector 0 untouched";
  EXPECT_EQ(image.Read(BLOCK, 1)[0], 1) << "sector 1 untouched";
}

TEST_F(Sdio, DiskLayerTransfersAndACardPulledOut) {
  Image image(8 * MIB);
  ASSERT_TRUE(Insert(image));
  ASSERT_EQ(disk_initialize(0), 0);
  std::vector<uint8_t> data = Pattern(3 * BLOCK, 9), back(3 * BLOCK);
  EXPECT_EQ(disk_write(0, data.data(), 100, 3), RES_OK);
  EXPECT_EQ(disk_read(0, back.data(), 100, 3), RES_OK);
  EXPECT_EQ(back, data);
  SIMsdRemove();
  // A loop that waited only for the transfer state would never end here; it has to leave on the
  // error state as well.
  EXPECT_EQ(disk_read(0, back.data(), 100, 1), RES_ERROR) << "the status poll ends";
  EXPECT_EQ(disk_write(0, data.data(), 100, 1), RES_ERROR);
  EXPECT_EQ(disk_status(0), 0) << "as the layer knows, still initialised";
  // The recorded state changes only now: the failed transfers left the drive marked as
  // initialised, and this failed attempt marks it as not.
  EXPECT_EQ(disk_initialize(0), STA_NOINIT);
  EXPECT_EQ(disk_status(0), STA_NOINIT);
}

TEST_F(Sdio, DiskLayerFailedInitialisation) {
  SIMsdRemove();
  EXPECT_EQ(disk_initialize(0), STA_NOINIT);
  EXPECT_EQ(disk_status(0), STA_NOINIT);
}

TEST_F(Sdio, TimeStampFromTheClock) {
  SIMrtcSet(2014, 3, 15, 10, 20, 31);
  // The year takes the top 7 bits, then follow 4 for the month, 5 for the day, 5 for the hour, 6
  // for the minute and 5 for the seconds in steps of two. 2014 is stored as 34, and second 31
  // becomes 15, losing the odd second.
  DWORD stamp = get_fattime();
  EXPECT_EQ(stamp >> 25, 34u) << "year since 1980";
  EXPECT_EQ((stamp >> 21) & 0xF, 3u);
  EXPECT_EQ((stamp >> 16) & 0x1F, 15u);
  EXPECT_EQ((stamp >> 11) & 0x1F, 10u);
  EXPECT_EQ((stamp >> 5) & 0x3F, 20u);
  EXPECT_EQ(stamp & 0x1F, 15u) << "seconds / 2";
}

// ---- Bus addresses ----------------------------------------------------------------------------

TEST(SimBus, HostMemoryThroughBusAddresses) {
  // More than three 64 KiB windows long, so the 128 KiB run below has to go on from one window to
  // the next.
  static uint8_t area[200000];
  uint32_t a = SIMbusAddress(&area[10]);
  EXPECT_EQ(SIMbusAddress(&area[10]), a) << "the same address every time";
  EXPECT_EQ(SIMbusMemory(a, 131072), &area[10]) << "a run of 128 KiB from the pointer";
  EXPECT_EQ(SIMbusMemory(a + 1000, 100), &area[1010]);
  // Lies beyond the run checked above, which ends before area[131082], and gets a bus address of
  // its own.
  uint32_t b = SIMbusAddress(&area[150000]);
  EXPECT_EQ(SIMbusMemory(b, 4), &area[150000]);
  uint8_t onStack[8];
  uint32_t c = SIMbusAddress(onStack);
  EXPECT_EQ(SIMbusMemory(c, 8), onStack);
  // Rounding down gives the start of the 64 KiB window that holds the stack buffer; 4 bytes
  // earlier is the window before it. The 8 bytes are contiguous on the bus but not in host memory,
  // so no single pointer can stand for them.
  EXPECT_EQ(SIMbusMemory((c & ~0xFFFFu) - 4, 8), nullptr) << "a run from the span before into memory elsewhere";
  EXPECT_EQ(SIMbusMemory(0x10000000u, 4), nullptr) << "below the bus windows";
  // The last window of the range: the address is inside the bus windows, yet with so few addresses
  // requested no memory has been assigned to it.
  EXPECT_EQ(SIMbusMemory(SIM_BUS_BASE + (SIM_BUS_WINDOWS - 1) * 65536u, 4), nullptr) << "a window not handed out";
}

}  // namespace
