// The real-time clock as the programs run it, the same on both boards.
#ifndef RTC_CLOCK_H
#define RTC_CLOCK_H

#include "stm32f4xx_lib.h"

// Starts the clock from the internal low-speed oscillator: 32 kHz /
// (127 + 1) / (249 + 1) is one calendar second, in 24-hour format; the alarm
// off. The time and date are left as they are. SUCCESS when the calendar
// synchronised and took the set-up.
ErrorStatus RtcStart(void);

#endif
