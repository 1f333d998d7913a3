// The peripheral library's real-time clock and the backup domain it lives in:
// the LSI oscillator, the RTC clock choice and enable in RCC, write access
// through PWR, and the calendar itself (guide in stm32f4xx_lib.h).
//
// The RTC runs from its own slow clock: entering initialisation mode, the
// shadow registers' refresh and an alarm's write access each take a few of
// its cycles. Those waits are bounded polls, so that a clock without a
// running source makes the call report ERROR instead of hanging.
#include "stm32f4xx_bits.h"
#include "stm32f4xx_lib.h"

namespace {

constexpr uint32_t RTC_POLL_LIMIT = 0x20000;  // register reads before a wait gives up

// Waits until (ISR & mask) == want.
bool IsrWait(uint32_t mask, uint32_t want) {
  for (uint32_t n = 0; n < RTC_POLL_LIMIT; ++n) {
    if ((RTC->ISR & mask) == want) return true;
  }
  return false;
}

void Unlock() {
  RTC->WPR = RTC_WPR_KEY1;
  RTC->WPR = RTC_WPR_KEY2;
}

void Lock() {
  RTC->WPR = RTC_WPR_LOCK;
}

bool EnterInit() {
  RTC->ISR = RTC->ISR | RTC_ISR_INIT;
  return IsrWait(RTC_ISR_INITF, RTC_ISR_INITF);
}

void LeaveInit() {
  RTC->ISR = RTC->ISR & ~RTC_ISR_INIT;
}

uint8_t ToBcd(uint8_t value) {
  return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

uint8_t FromBcd(uint32_t bcd) {
  return static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 0xF));
}

// Writes a calendar register (TR or DR) in initialisation mode, then waits
// for the shadow copies unless they are bypassed.
ErrorStatus WriteCalendar(Reg32& reg, uint32_t value) {
  Unlock();
  bool done = EnterInit();
  if (done) {
    reg = value;
    LeaveInit();
  }
  Lock();
  if (done && (RTC->CR & RTC_CR_BYPSHAD) == 0) {
    return RTC_WaitForSynchro();
  }
  return done ? SUCCESS : ERROR;
}

}  // namespace

// ---- Clocks of the backup domain ---------------------------------------------------

void RCC_LSICmd(FunctionalState state) {
  periph::SetOrClear(RCC->CSR, RCC_CSR_LSION, state);
}

FlagStatus RCC_GetFlagStatus(uint8_t flag) {
  uint32_t reg;
  switch (flag >> 5) {
    case 1:  reg = RCC->CR; break;
    case 2:  reg = RCC->BDCR; break;
    default: reg = RCC->CSR; break;
  }
  return (reg >> (flag & 0x1Fu)) & 1u ? SET : RESET;
}

void RCC_RTCCLKConfig(uint32_t source) {
  RCC->BDCR = RCC->BDCR | (source & RCC_BDCR_RTCSEL);
}

void RCC_RTCCLKCmd(FunctionalState state) {
  periph::SetOrClear(RCC->BDCR, RCC_BDCR_RTCEN, state);
}

void PWR_BackupAccessCmd(FunctionalState state) {
  periph::SetOrClear(PWR->CR, PWR_CR_DBP, state);
}

// ---- Calendar -------------------------------------------------------------------------

ErrorStatus RTC_Init(const RTC_InitTypeDef* init) {
  Unlock();
  bool done = EnterInit();
  if (done) {
    RTC->CR = (RTC->CR & ~RTC_CR_FMT) | init->RTC_HourFormat;
    // The synchronous divider first: the manual asks for two writes.
    RTC->PRER = init->RTC_SynchPrediv << RTC_PRER_PREDIV_S_Pos;
    RTC->PRER = RTC->PRER | (init->RTC_AsynchPrediv << RTC_PRER_PREDIV_A_Pos);
    LeaveInit();
  }
  Lock();
  return done ? SUCCESS : ERROR;
}

ErrorStatus RTC_WaitForSynchro(void) {
  Unlock();
  RTC->ISR = RTC->ISR & ~(RTC_ISR_RSF | RTC_ISR_INIT);
  bool done = IsrWait(RTC_ISR_RSF, RTC_ISR_RSF);
  Lock();
  return done ? SUCCESS : ERROR;
}

ErrorStatus RTC_SetTime(uint32_t format, const RTC_TimeTypeDef* time) {
  uint8_t h = time->RTC_Hours, m = time->RTC_Minutes, s = time->RTC_Seconds;
  if (format == RTC_Format_BIN) {
    h = ToBcd(h);
    m = ToBcd(m);
    s = ToBcd(s);
  }
  uint32_t pm = (RTC->CR & RTC_CR_FMT) != 0 && time->RTC_H12 == RTC_H12_PM ? RTC_TR_PM : 0;
  uint32_t tr = (uint32_t{h} << RTC_TR_HU_Pos) | (uint32_t{m} << RTC_TR_MNU_Pos) | (uint32_t{s} << RTC_TR_SU_Pos) | pm;
  return WriteCalendar(RTC->TR, tr & RTC_TR_MASK);
}

void RTC_GetTime(uint32_t format, RTC_TimeTypeDef* time) {
  uint32_t tr = RTC->TR & RTC_TR_MASK;
  time->RTC_Hours   = static_cast<uint8_t>((tr >> RTC_TR_HU_Pos) & 0x3F);
  time->RTC_Minutes = static_cast<uint8_t>((tr >> RTC_TR_MNU_Pos) & 0x7F);
  time->RTC_Seconds = static_cast<uint8_t>((tr >> RTC_TR_SU_Pos) & 0x7F);
  time->RTC_H12     = (tr & RTC_TR_PM) != 0 ? RTC_H12_PM : RTC_H12_AM;
  if (format == RTC_Format_BIN) {
    time->RTC_Hours   = FromBcd(time->RTC_Hours);
    time->RTC_Minutes = FromBcd(time->RTC_Minutes);
    time->RTC_Seconds = FromBcd(time->RTC_Seconds);
  }
}

ErrorStatus RTC_SetDate(uint32_t format, const RTC_DateTypeDef* date) {
  uint8_t y = date->RTC_Year, mo = date->RTC_Month, d = date->RTC_Date;
  if (format == RTC_Format_BIN) {
    y  = ToBcd(y);
    mo = ToBcd(mo);
    d  = ToBcd(d);
  }
  uint32_t dr = (uint32_t{y} << RTC_DR_YU_Pos) | (uint32_t{date->RTC_WeekDay & 7u} << RTC_DR_WDU_Pos) |
                (uint32_t{mo} << RTC_DR_MU_Pos) | (uint32_t{d} << RTC_DR_DU_Pos);
  return WriteCalendar(RTC->DR, dr & RTC_DR_MASK);
}

void RTC_GetDate(uint32_t format, RTC_DateTypeDef* date) {
  uint32_t dr = RTC->DR & RTC_DR_MASK;
  date->RTC_Year    = static_cast<uint8_t>((dr >> RTC_DR_YU_Pos) & 0xFF);
  date->RTC_Month   = static_cast<uint8_t>((dr >> RTC_DR_MU_Pos) & 0x1F);
  date->RTC_Date    = static_cast<uint8_t>((dr >> RTC_DR_DU_Pos) & 0x3F);
  date->RTC_WeekDay = static_cast<uint8_t>((dr >> RTC_DR_WDU_Pos) & 0x7);
  if (format == RTC_Format_BIN) {
    date->RTC_Year  = FromBcd(date->RTC_Year);
    date->RTC_Month = FromBcd(date->RTC_Month);
    date->RTC_Date  = FromBcd(date->RTC_Date);
  }
}

ErrorStatus RTC_AlarmCmd(uint32_t alarm, FunctionalState state) {
  Unlock();
  bool done = true;
  if (state != DISABLE) {
    RTC->CR = RTC->CR | alarm;
  } else {
    RTC->CR = RTC->CR & ~alarm;
    // Write access comes back a few RTC clocks later: ALRAWF for alarm A
    // (CR bit 8), ALRBWF for alarm B (bit 9).
    uint32_t writable = alarm == RTC_Alarm_A ? RTC_ISR_ALRAWF : RTC_ISR_ALRBWF;
    done = IsrWait(writable, writable);
  }
  Lock();
  return done ? SUCCESS : ERROR;
}
