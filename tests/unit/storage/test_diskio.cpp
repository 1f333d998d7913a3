// The STM32-P407's disk I/O layer over the driver and the simulated card,
// and its time stamps from the simulated real-time clock.
#include <gtest/gtest.h>

#include "SdFixture.h"
#include "SimDevice.h"
#include "diskio.h"
#include "rtc_clock.h"
#include "stm32_p407_sd_spi_mode.h"
#include "stm32f4xx.h"

namespace {

// Three of the four combinations are checked: both drives before initialisation, then drive 1
// again once drive 0 is up, so that one drive's readiness cannot leak to the other.
TEST_F(SdTest, DiskNotReadyBeforeInitialisationAndOnOtherDrives) {
  Insert(SdProfileHc(), 1024);
  BYTE buf[kBlock];
  DWORD count = 0;
  for (int initialised : {0, 1}) {
    if (initialised) {
      ASSERT_EQ(disk_initialize(0), 0);
    }
    for (BYTE drive : {BYTE(0), BYTE(1)}) {
      if (initialised && drive == 0) continue;
      EXPECT_EQ(disk_status(drive), STA_NOINIT) << int(drive);
      EXPECT_EQ(disk_read(drive, buf, 0, 1), RES_PARERR) << int(drive);
      EXPECT_EQ(disk_write(drive, buf, 0, 1), RES_PARERR) << int(drive);
      EXPECT_EQ(disk_ioctl(drive, GET_SECTOR_COUNT, &count), RES_NOTRDY) << int(drive);
    }
  }
  EXPECT_EQ(disk_status(0), 0);
}

TEST_F(SdTest, InitialisationRetriesUntilTheCardAnswers) {
  Insert(SdProfileHc(), 1024);
  Card().FailInits = 3;
  EXPECT_EQ(disk_initialize(0), 0);
  EXPECT_EQ(Count(0), 4) << "four driver calls";

  // Ten failures make one call give up: the CMD0 count goes from 4 to 14, and the drive that was
  // ready before is left uninitialised.
  Card().FailInits = 10;
  EXPECT_EQ(disk_initialize(0), STA_NOINIT);
  EXPECT_EQ(Count(0), 14);
  EXPECT_EQ(disk_status(0), STA_NOINIT) << "a failed initialisation clears the ready state";
}

TEST_F(SdTest, ControlCommands) {
  Insert(SdProfileHc(), 4096);
  ASSERT_EQ(disk_initialize(0), 0);
  DWORD dword = 0;
  WORD  word  = 0;
  EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
  EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &dword), RES_OK);
  EXPECT_EQ(dword, 4096u);
  EXPECT_EQ(disk_ioctl(0, GET_SECTOR_SIZE, &word), RES_OK);
  EXPECT_EQ(word, 512);
  EXPECT_EQ(disk_ioctl(0, GET_BLOCK_SIZE, &dword), RES_OK);
  EXPECT_EQ(dword, 1u);
  EXPECT_EQ(disk_ioctl(0, CTRL_ERASE_SECTOR, &dword), RES_ERROR);
  EXPECT_EQ(disk_ioctl(0, 5, &dword), RES_PARERR);
}

TEST_F(SdTest, ReadStopsAtTheFirstFailingSectorAndTheErrorSticks) {
  Insert(SdProfileHc(), 1024);
  ASSERT_EQ(disk_initialize(0), 0);
  Card().BadBlock = 21;
  // The 0xEE fill marks bytes that no read has touched. Block 21 is the second of 20 to 22, so
  // only the first part is filled for certain and the third must still be 0xEE.
  std::vector<BYTE> buf(3 * kBlock, 0xEE);
  EXPECT_EQ(disk_read(0, buf.data(), 20, 3), RES_ERROR);
  EXPECT_EQ(std::vector<BYTE>(buf.begin(), buf.begin() + kBlock), SdPattern(20));
  EXPECT_EQ(std::vector<BYTE>(buf.begin() + 2 * kBlock, buf.end()), std::vector<BYTE>(kBlock, 0xEE));
  EXPECT_EQ(Count(17), 2) << "the third sector is not asked for";

  // Mending the card is not enough: the stored error refuses even block 0, which was never bad,
  // until disk_initialize runs again. Callers have to go by transfer results, since disk_status
  // does not show it.
  Card().BadBlock = -1;
  EXPECT_EQ(disk_status(0), 0) << "the drive still looks ready";
  EXPECT_EQ(disk_read(0, buf.data(), 0, 1), RES_ERROR);
  EXPECT_EQ(disk_write(0, buf.data(), 0, 1), RES_ERROR);
  ASSERT_EQ(disk_initialize(0), 0) << "a new mount clears it";
  EXPECT_EQ(disk_read(0, buf.data(), 20, 3), RES_OK);
  EXPECT_EQ(std::vector<BYTE>(buf.begin() + 2 * kBlock, buf.end()), SdPattern(22));
}

TEST_F(SdTest, WriteOfSeveralSectorsAndNoneAtAll) {
  Insert(SdProfileSc(), 1024);
  ASSERT_EQ(disk_initialize(0), 0);
  std::vector<BYTE> buf(2 * kBlock);
  // 512 is no multiple of 251, so the two sectors differ: byte 512 holds 512 % 251 = 10 where byte
  // 0 holds 0. Block 8 can match only if it came from the second half.
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = BYTE(i % 251);
  uint64_t before = Card().Bytes;
  EXPECT_EQ(disk_write(0, buf.data(), 7, 0), RES_OK);
  EXPECT_EQ(disk_read(0, buf.data(), 7, 0), RES_OK);
  EXPECT_EQ(Card().Bytes, before) << "a count of 0 sends nothing";
  EXPECT_EQ(disk_write(0, buf.data(), 7, 2), RES_OK);
  EXPECT_EQ(image_->Read(8), std::vector<BYTE>(buf.begin() + kBlock, buf.end()));
}

// The shell's clock set-up: LSI, RTC clock, 1 Hz from prescalers 127 and 249.
void RtcLikeTheShell() { ASSERT_EQ(RtcStart(), SUCCESS); }

// A FAT time stamp taken apart: year counts from 1980 and seconds2 counts two-second steps.
struct Stamp {
  unsigned year, month, day, hour, minute, seconds2;
};

Stamp Fields(DWORD t) {
  return {t >> 25, (t >> 21) & 0xF, (t >> 16) & 0x1F, (t >> 11) & 0x1F, (t >> 5) & 0x3F, t & 0x1F};
}

TEST_F(SdTest, FatTimeFromThePresetClockAsItRuns) {
  RtcLikeTheShell();
  // The odd second shows the rounding: 31 s is stored as 15 steps, and 2014 as year 34.
  SIMrtcSet(2014, 3, 15, 10, 20, 31);
  Stamp s = Fields(get_fattime());
  EXPECT_EQ(s.year, 34u);
  EXPECT_EQ(s.month, 3u);
  EXPECT_EQ(s.day, 15u);
  EXPECT_EQ(s.hour, 10u);
  EXPECT_EQ(s.minute, 20u);
  EXPECT_EQ(s.seconds2, 15u);

  // Two days, 13 hours, 39 minutes and 30 seconds of simulated time later.
  SimSpend(uint64_t(2 * 86400 + 13 * 3600 + 39 * 60 + 30) * SimBoardProfileOf().CpuHz);
  // 10:20:31 plus 13:39:30 is 24:00:01, which carries into the 16th, and the two whole days make
  // it the 18th. The second left over rounds down to 0 steps.
  s = Fields(get_fattime());
  EXPECT_EQ(s.day, 18u);
  EXPECT_EQ(s.hour, 0u);
  EXPECT_EQ(s.minute, 0u);
  EXPECT_EQ(s.seconds2, 0u);
}

TEST_F(SdTest, ClockSetThroughTheLibraryInBothFormats) {
  RtcLikeTheShell();
  // Two seconds before the year ends, so the three seconds spent below carry through time, day,
  // month, year and weekday. The date goes in as BCD and is read back as binary.
  RTC_TimeTypeDef time = {23, 59, 58, RTC_H12_AM};
  RTC_DateTypeDef date = {7, 0x12, 0x31, 0x11};  // BCD: Saturday 2011-12-31, Sunday being 1
  ASSERT_EQ(RTC_SetDate(RTC_Format_BCD, &date), SUCCESS);
  ASSERT_EQ(RTC_SetTime(RTC_Format_BIN, &time), SUCCESS);
  SimSpend(3ull * SimBoardProfileOf().CpuHz);
  RTC_GetTime(RTC_Format_BIN, &time);
  RTC_GetDate(RTC_Format_BIN, &date);
  EXPECT_EQ(time.RTC_Hours * 3600 + time.RTC_Minutes * 60 + time.RTC_Seconds, 1) << "past midnight";
  EXPECT_EQ(date.RTC_Year, 12);
  EXPECT_EQ(date.RTC_Month, 1);
  EXPECT_EQ(date.RTC_Date, 1);
  EXPECT_EQ(date.RTC_WeekDay, 1) << "a Sunday: the weekday wraps from 7 to 1";
}

TEST_F(SdTest, ClockStandsWithoutItsOscillator) {
  // (127 + 1) x (249 + 1) = 32000, which divides the nominal 32 kHz of the LSI down to 1 Hz.
  RTC_InitTypeDef init = {RTC_HourFormat_24, 127, 249};
  EXPECT_EQ(RTC_WaitForSynchro(), ERROR) << "no RTC clock yet";
  RtcLikeTheShell();
  SIMrtcSet(2020, 2, 29, 12, 0, 0);
  RCC_LSICmd(DISABLE);
  ASSERT_EQ(RTC_Init(&init), SUCCESS);  // takes the clock's state in
  // A running clock would show 5 seconds after this; with the LSI off it must still show 0.
  SimSpend(5ull * SimBoardProfileOf().CpuHz);
  RTC_TimeTypeDef time;
  RTC_GetTime(RTC_Format_BIN, &time);
  EXPECT_EQ(time.RTC_Seconds, 0);
}

}  // namespace

namespace {

// The board's control commands for the slot and the clock, as a test
// driver outside the program sends them.
TEST_F(SdTest, ControlCommandsForTheSlotAndTheClock) {
  Insert(SdProfileHc(), 1024);
  RtcLikeTheShell();
  EXPECT_EQ(SimRunCommand("rtc 2014-03-15 10:20:31", false), "ok");
  EXPECT_EQ(Fields(get_fattime()).day, 15u);
  // rfind from position 0 can match only at the start, so a result of 0 means the reply begins
  // with "error ". This command lacks the seconds.
  EXPECT_EQ(SimRunCommand("rtc 2014-03-15 10:20", false).rfind("error ", 0), 0u);
  EXPECT_EQ(SimRunCommand("rtc 2014-02-29 10:20:31", false).rfind("error ", 0), 0u);
  EXPECT_EQ(SimRunCommand("rtc 2016-02-29 10:20:31", false), "ok");

  EXPECT_EQ(SimRunCommand("card remove", false), "ok");
  EXPECT_EQ(disk_initialize(0), STA_NOINIT);
  EXPECT_EQ(SimRunCommand("card insert " + image_->Path() + " sd1", false), "ok");
  EXPECT_EQ(disk_initialize(0), 0);
  // The driver works out the kind from the card's answers, so this shows that the word sd1 changed
  // the model although the image is the same as before.
  EXPECT_EQ(SdGetDiskCtrlBkl()->CardKind, SD_KIND_SD1);
  EXPECT_EQ(SimRunCommand("card insert /nonexistent/image", false).rfind("error ", 0), 0u);
  EXPECT_EQ(SimRunCommand("card insert " + image_->Path() + " xd", false).rfind("error ", 0), 0u);
}

}  // namespace
