// The demonstration site's side of the page engine (WebServer.h): its SSI
// variables, the LED query handler, the LCD and clock form handlers and the
// two updaters that refresh the switch states and the date before every SSI
// page. One source for both boards (STM32_P407 set: the Olimex STM32-P407;
// else the STM32F4-Discovery) and both kernel APIs (OS_CMSIS_RTOS); OS_DEMO
// is the build number the home page shows.
//
// Everything runs in the "HTTP server" task. The handlers act on the board:
// the four LEDs and the blinking LED task, the ten LCD lines (STM32-P407),
// the real-time clock.
#ifndef CGI_SSI_H
#define CGI_SSI_H

#include <stdint.h>

extern "C" {

// The LED task's switch in the CMSIS-RTOS builds (defined by the program):
// non-zero leaves its LED alone.
#if OS_CMSIS_RTOS
extern volatile int G_TaskLed3off;
#endif

// The board's LED index of each checkbox value "1" to "4" of the LED page;
// the fourth is the LED that the LED task blinks.
#if defined(STM32_P407)
constexpr int WEB_LED_ORDER[4] = {0, 1, 2, 3};
#else
constexpr int WEB_LED_ORDER[4] = {0, 2, 3, 1};
#endif
constexpr int LED_BLINK = WEB_LED_ORDER[3];

// Characters of LCD text that one line shows after its leading space; the
// LCD form's text is cut there.
constexpr int LCD_LINE_CHARS = 21;

const char* LEDS_CGI_Handler(int count, char* names[], char* values[]);
const char* LCD_POST_Handler(int count, char* names[], char* values[]);
const char* RTC_POST_Handler(int count, char* names[], char* values[]);
void SwitchUpdate(void);
void RTCupdate(void);

// Weekday of a date of 2000..2099 (year: the full year), 1 = Sunday ..
// 7 = Saturday.
int WebWeekday(int year, int month, int day);

}

#endif
