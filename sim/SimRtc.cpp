// The real-time clock: a calendar from 2000-01-01 00:00:00 that runs with
// the simulation's clock (virtual or real) while RCC feeds it: the LSI on,
// selected as RTC clock and the RTC clock enabled. It runs at the nominal
// LSI of 32 kHz divided by the two prescalers of PRER, so 127 and 249 give
// exactly one second a second. Changes in RCC take effect at the RTC's next
// register access.
//
// Registers: the write protection (0xCA, 0x53 in WPR unlock, anything else
// locks) guards CR, ISR's INIT, PRER, TR, DR and the alarms. ISR: INITF
// follows INIT at once, and while it is set the calendar stands and TR and
// DR take the program's values, from which it goes on when INIT is
// cleared; RSF reads 1 while the calendar runs; ALRAWF and ALRBWF read 1
// while their alarm is off; INITS once the year is not 0. TR and DR read
// the calendar as it runs, in BCD, in 24-hour or (CR FMT) 12-hour form;
// after 2099 the years start again at 2000. The weekday is kept as the
// program wrote it, and counts on by one at each new day, 7 wrapping to 1.
// Which day is 1 is the programs' choice, not the chip's: ours count from
// Sunday as 1, and so do the power-up calendar (2000-01-01, a Saturday: 7)
// and the control "rtc YYYY-MM-DD HH:MM:SS" that sets it (SIMrtcSet).
#include "SimDevice.h"
#include "stm32f4xx_lib.h"

#include <cstdio>

namespace {

constexpr int64_t NS = 1000000000;
constexpr int64_t LSI_HZ = 32000;
constexpr int64_t CENTURY_NS = int64_t{36525} * 86400 * NS;  // 2000 to 2099

struct Clock {
  int64_t CalNs;      // calendar time since 2000-01-01 00:00:00 at the anchor
  int64_t AnchorNs;   // simulation time of the anchor
  bool    Running;    // as found at the anchor
  int64_t Divider;    // (PREDIV_A + 1) x (PREDIV_S + 1) as found at the anchor
  int     KeyStep;    // write protection: 0 locked, 1 first key seen, 2 open
  // The weekday counts on from what the program wrote (1..7 in whatever
  // convention it keeps), one a day; a value outside 1..7 stays as written.
  int     Weekday;     // the weekday on the day WeekdayDay
  int64_t WeekdayDay;  // days since 2000-01-01
} g_Rtc = {0, 0, false, 0, 0, 7, 0};  // 2000-01-01 a Saturday, Sunday being 1

int64_t SimTimeNs() {
  if (!SimVirtual()) return SimClockNs(CLOCK_MONOTONIC);
  uint64_t hz = SimBoardProfileOf().CpuHz, now = SimNow();
  return int64_t(now / hz) * NS + int64_t((now % hz) * NS / hz);
}

RTC_TypeDef& Regs(char* block) {
  return As<RTC_TypeDef>(block);
}

bool Fed() {
  const RCC_TypeDef& rcc = *RCC;
  return (rcc.CSR.Stored & RCC_CSR_LSION) != 0 && (rcc.BDCR.Stored & RCC_BDCR_RTCEN) != 0 &&
         (rcc.BDCR.Stored & RCC_BDCR_RTCSEL) == RCC_RTCCLKSource_LSI;
}

// Brings the calendar up to now and anchors it there with the state in force.
void Settle(RTC_TypeDef& rtc) {
  int64_t now = SimTimeNs();
  if (g_Rtc.Running && g_Rtc.Divider != 0) {
    g_Rtc.CalNs += int64_t(__int128(now - g_Rtc.AnchorNs) * LSI_HZ / g_Rtc.Divider);
  }
  // The two year digits run from 00 to 99, then start again.
  g_Rtc.CalNs %= CENTURY_NS;
  g_Rtc.AnchorNs = now;
  g_Rtc.Running  = Fed() && (rtc.ISR.Stored & RTC_ISR_INIT) == 0;
  uint32_t prer  = rtc.PRER.Stored;
  g_Rtc.Divider  = int64_t(((prer >> RTC_PRER_PREDIV_A_Pos) & 0x7F) + 1) * (((prer >> RTC_PRER_PREDIV_S_Pos) & 0x7FFF) + 1);
}

// Days since 2000-01-01 and back (the proleptic Gregorian calendar).
int64_t DaysOf(int y, int m, int d) {
  y -= m <= 2;
  int64_t era = y / 400, yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 730425;
}

void DateOf(int64_t days, int* y, int* m, int* d) {
  days += 730425;
  int64_t era = days / 146097, doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = int(doy - (153 * mp + 2) / 5 + 1);
  *m = int(mp < 10 ? mp + 3 : mp - 9);
  *y = int(yoe + era * 400 + (*m <= 2));
}

uint32_t Bcd(int v) {
  return uint32_t((v / 10) << 4 | (v % 10));
}

int FromBcd(uint32_t v) {
  return int((v >> 4) * 10 + (v & 0xF));
}

uint32_t TrOf(int64_t secs, bool twelve) {
  int h = int(secs / 3600 % 24), mi = int(secs / 60 % 60), s = int(secs % 60);
  uint32_t pm = 0;
  if (twelve) {
    pm = h >= 12 ? RTC_TR_PM : 0;
    h  = h % 12 == 0 ? 12 : h % 12;
  }
  return Bcd(h) << RTC_TR_HU_Pos | Bcd(mi) << RTC_TR_MNU_Pos | Bcd(s) << RTC_TR_SU_Pos | pm;
}

uint32_t DrOf(int64_t secs) {
  int64_t days = secs / 86400;
  int y, m, d;
  DateOf(days, &y, &m, &d);
  uint32_t weekday = uint32_t(g_Rtc.Weekday);
  if (weekday >= 1 && weekday <= 7) weekday = uint32_t(((weekday - 1 + (days - g_Rtc.WeekdayDay)) % 7 + 7) % 7 + 1);
  return Bcd(y - 2000) << RTC_DR_YU_Pos | weekday << RTC_DR_WDU_Pos | Bcd(m) << RTC_DR_MU_Pos | Bcd(d) << RTC_DR_DU_Pos;
}

int64_t SecondsOf(uint32_t tr, uint32_t dr, bool twelve) {
  int h = FromBcd((tr >> RTC_TR_HU_Pos) & 0x3F);
  if (twelve) h = h % 12 + ((tr & RTC_TR_PM) != 0 ? 12 : 0);
  int64_t secs = h * 3600 + FromBcd((tr >> RTC_TR_MNU_Pos) & 0x7F) * 60 + FromBcd(tr & 0x7F);
  int64_t days = DaysOf(2000 + FromBcd((dr >> RTC_DR_YU_Pos) & 0xFF), FromBcd((dr >> RTC_DR_MU_Pos) & 0x1F),
                        FromBcd(dr & 0x3F));
  return days * 86400 + secs;
}

bool Twelve(const RTC_TypeDef& rtc) {
  return (rtc.CR.Stored & RTC_CR_FMT) != 0;
}

uint32_t RtcRead(char* block, unsigned offset, unsigned width) {
  RTC_TypeDef& rtc = Regs(block);
  bool init = (rtc.ISR.Stored & RTC_ISR_INIT) != 0;
  Settle(rtc);
  int64_t secs = g_Rtc.CalNs / NS;
  if (offset == offsetof(RTC_TypeDef, TR) && !init) return TrOf(secs, Twelve(rtc));
  if (offset == offsetof(RTC_TypeDef, DR) && !init) return DrOf(secs);
  if (offset == offsetof(RTC_TypeDef, ISR)) {
    uint32_t isr = rtc.ISR.Stored & ~(RTC_ISR_INITF | RTC_ISR_RSF | RTC_ISR_ALRAWF | RTC_ISR_ALRBWF | RTC_ISR_INITS);
    if (init) isr |= RTC_ISR_INITF;
    if (g_Rtc.Running) isr |= RTC_ISR_RSF;
    if ((rtc.CR.Stored & RTC_CR_ALRAE) == 0) isr |= RTC_ISR_ALRAWF;
    if ((rtc.CR.Stored & RTC_CR_ALRBE) == 0) isr |= RTC_ISR_ALRBWF;
    if ((DrOf(secs) >> RTC_DR_YU_Pos) != 0) isr |= RTC_ISR_INITS;
    return isr;
  }
  return Stored(block, offset, width);
}

void RtcWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  RTC_TypeDef& rtc = Regs(block);
  if (offset == offsetof(RTC_TypeDef, WPR)) {
    g_Rtc.KeyStep = value == RTC_WPR_KEY1 ? 1 : value == RTC_WPR_KEY2 && g_Rtc.KeyStep == 1 ? 2 : 0;
    return;
  }
  if (offset >= offsetof(RTC_TypeDef, BKPR)) {
    Store(block, offset, width, value);
    return;
  }
  if (g_Rtc.KeyStep != 2) return;
  Settle(rtc);
  bool wasInit = (rtc.ISR.Stored & RTC_ISR_INIT) != 0;
  bool init = wasInit;
  if (offset == offsetof(RTC_TypeDef, ISR)) {
    init = (value & RTC_ISR_INIT) != 0;
    rtc.ISR.Stored = value & RTC_ISR_INIT;
  } else if (offset == offsetof(RTC_TypeDef, TR) || offset == offsetof(RTC_TypeDef, DR) ||
             offset == offsetof(RTC_TypeDef, PRER)) {
    if (wasInit) Store(block, offset, width, value);  // only in initialisation mode
  } else {
    Store(block, offset, width, value);
  }
  if (init && !wasInit) {
    // Entering: the calendar stands, and TR and DR hold it for the program.
    int64_t secs = g_Rtc.CalNs / NS;
    rtc.TR.Stored = TrOf(secs, Twelve(rtc));
    rtc.DR.Stored = DrOf(secs);
  } else if (!init && wasInit) {
    g_Rtc.CalNs = SecondsOf(rtc.TR.Stored, rtc.DR.Stored, Twelve(rtc)) * NS;
    g_Rtc.Weekday    = int((rtc.DR.Stored >> RTC_DR_WDU_Pos) & 0x7);
    g_Rtc.WeekdayDay = g_Rtc.CalNs / NS / 86400;
  }
  Settle(rtc);
}

}  // namespace

const SimModel SIM_RTC_MODEL = {RtcRead, RtcWrite, nullptr};

void SIMrtcSet(int year, int month, int day, int hours, int minutes, int seconds) {
  RTC_TypeDef& rtc = *RTC;
  DevLock lock;
  Settle(rtc);
  g_Rtc.CalNs = (DaysOf(year, month, day) * 86400 + hours * 3600 + minutes * 60 + seconds) * NS;
  g_Rtc.WeekdayDay = DaysOf(year, month, day);
  g_Rtc.Weekday    = int((g_Rtc.WeekdayDay + 6) % 7 + 1);  // day 0 a Saturday, Sunday 1
}

std::string SimCmdRtc(const std::string& args) {
  int y, mo, d, h, mi, s;
  bool parsed = sscanf(args.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) == 6;
  int cy = 0, cm = 0, cd = 0;
  if (parsed) DateOf(DaysOf(y, mo, d), &cy, &cm, &cd);
  bool valid = parsed && y >= 2000 && y <= 2099 && mo >= 1 && mo <= 12 && cy == y && cm == mo && cd == d &&
               h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && s >= 0 && s <= 59;
  if (!valid) return SimError("rtc YYYY-MM-DD HH:MM:SS, a date from 2000 to 2099");
  SIMrtcSet(y, mo, d, h, mi, s);
  return SimOk();
}
