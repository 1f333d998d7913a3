// The FAT library's clock, the same on both boards: the real-time clock's
// time and date (the program sets the clock up) as a FAT time stamp. The
// clock's year counts from 2000, the stamp's from 1980.
#include "diskio.h"

#include "stm32f4xx.h"

DWORD get_fattime(void) {
  RTC_TimeTypeDef time;
  RTC_DateTypeDef date;
  RTC_GetTime(RTC_Format_BIN, &time);
  RTC_GetDate(RTC_Format_BIN, &date);
  return (DWORD(date.RTC_Year) + 20) << 25 | DWORD(date.RTC_Month) << 21 | DWORD(date.RTC_Date) << 16 |
         DWORD(time.RTC_Hours) << 11 | DWORD(time.RTC_Minutes) << 5 | DWORD(time.RTC_Seconds) >> 1;
}
