/*
 * Starts the calendar clock: it opens the backup domain first, since the clock's source selection
 * and registers ignore writes until then, and waits without limit for the oscillator.
 */
#include "rtc_clock.h"

ErrorStatus RtcStart(void) {
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_PWR, ENABLE);
  PWR_BackupAccessCmd(ENABLE);
  RCC_LSICmd(ENABLE);
  while (RCC_GetFlagStatus(RCC_FLAG_LSIRDY) == RESET) {
  }
  RCC_RTCCLKConfig(RCC_RTCCLKSource_LSI);
  RCC_RTCCLKCmd(ENABLE);
  ErrorStatus synced = RTC_WaitForSynchro();
  const RTC_InitTypeDef init = {RTC_HourFormat_24, 127, 249};
  ErrorStatus set = RTC_Init(&init);
  ErrorStatus alarmOff = RTC_AlarmCmd(RTC_Alarm_A, DISABLE);
  return synced == SUCCESS && set == SUCCESS && alarmOff == SUCCESS ? SUCCESS : ERROR;
}
