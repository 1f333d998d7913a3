// The demonstration site's variables, handlers and updaters (CGI_SSI.h).
#include "CGI_SSI.h"

#include <stdio.h>
#include <string.h>

#include "Tovrin.h"
#include "WebServer.h"
#include "board.h"
#include "rtc_clock.h"
#include "stm_eval.h"
#include "stm32f4xx_lib.h"
#if defined(STM32_P407)
#include "LcdLine.h"
#endif

#ifndef OS_DEMO
#error "OS_DEMO: the build number that the home page shows"
#endif

namespace {

const char g_DayOfWeek[7][4]   = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char g_MonthNames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char g_SwitchState[2][4] = {"OFF", "ON"};

#if defined(STM32_P407)
const char BOARD_NAME[] = "Olimex STM32-P407";
const char HAS_LCD[]    = "YES";
#else
const char BOARD_NAME[] = "STM32F4 Discovery";
const char HAS_LCD[]    = "NO";
#endif

constexpr int LCD_LINES = 10;
constexpr int YEAR_BASE = 2000;

// The site's variables after the engine's own two, in their order; the
// numbered groups are spelled out so that the table reads as the pages use it.
struct SiteVar {
  const char* Name;
  const char* Value;
};
const SiteVar SITE_VARS[] = {
    {"REMOTE_HOST", BOARD_NAME},  {"RTOS_ID", "Tovrin"},       {"OS_DEMO", nullptr},
    {"SHOW_LCD_PAGE", HAS_LCD},   {"SHOW_LED_PAGE", "YES"},     {"SHOW_RTC_PAGE", "YES"},
    {"SHOW_SW_PAGE", "YES"},      {"LCD_HAS_LINE_0", HAS_LCD}, {"LCD_HAS_LINE_1", HAS_LCD},
    {"LCD_HAS_LINE_2", HAS_LCD},  {"LCD_HAS_LINE_3", HAS_LCD}, {"LCD_HAS_LINE_4", HAS_LCD},
    {"LCD_HAS_LINE_5", HAS_LCD},  {"LCD_HAS_LINE_6", HAS_LCD}, {"LCD_HAS_LINE_7", HAS_LCD},
    {"LCD_HAS_LINE_8", HAS_LCD},  {"LCD_HAS_LINE_9", HAS_LCD}, {"LED0_PRESENT", "NO"},
    {"LED1_PRESENT", "YES"},      {"LED2_PRESENT", "YES"},     {"LED3_PRESENT", "YES"},
    {"LED4_PRESENT", "YES"},      {"LED5_PRESENT", "NO"},      {"LED6_PRESENT", "NO"},
    {"LED7_PRESENT", "NO"},       {"LED8_PRESENT", "NO"},      {"LED9_PRESENT", "NO"},
    {"SW0", "--"},                {"SW1", "--"},               {"SW2", "--"},
    {"SW3", "--"},                {"SW4", "--"},               {"SW5", "--"},
    {"SW6", "--"},                {"SW7", "--"},               {"SW8", "--"},
    {"SW9", "--"},                {"DATE_LOCAL", " "},
};
static_assert(sizeof SITE_VARS / sizeof SITE_VARS[0] == 38);

// Switch variables and how each reads as pressed: the button index and the
// level it has when pressed.
struct SwitchPin {
  const char* Name;
  int         Button;
  uint32_t    Pressed;
};
#if defined(STM32_P407)
const SwitchPin SWITCHES[] = {{"SW0", BUTTON_TAMPER, 0}, {"SW1", BUTTON_WKUP, 1}, {"SW2", 2, 1},
                              {"SW3", 3, 1},             {"SW4", 4, 1},           {"SW5", 5, 1},
                              {"SW6", 6, 1}};
#else
const SwitchPin SWITCHES[] = {{"SW0", BUTTON_USER, 1}};
#endif

// The blinking: the native LED task is suspended and resumed by name, the
// CMSIS-RTOS thread reads its flag.
void Blink(bool on) {
#if OS_CMSIS_RTOS
  G_TaskLed3off = on ? 0 : 1;
#else
  TaskDescr* task = TSKgetID("LED 3");
  if (task != nullptr) Tovrin(on ? OPER_TSK_RESUME : OPER_TSK_SUSPEND, task, on ? 0 : -1);
#endif
}

// A form field as a decimal number: digits only, at most 4 of them; -1
// otherwise.
int FieldNumber(const char* text) {
  int n = 0;
  int digits = 0;
  for (; *text != '\0'; ++text, ++digits) {
    if (*text < '0' || *text > '9' || digits == 4) return -1;
    n = n * 10 + (*text - '0');
  }
  return n;
}

int DaysInMonth(int year, int month) {
  static const uint8_t DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000..2099: every fourth year is a leap year, 2000 included.
  return month == 2 && year % 4 == 0 ? 29 : DAYS[month - 1];
}

// The name of a table entry counted from 1, or "---" for a value the table
// does not have (a clock never set, or set by other means).
const char* Named(const char (*table)[4], int size, int index) {
  return index >= 1 && index <= size ? table[index - 1] : "---";
}

} // namespace

int WebWeekday(int year, int month, int day) {
  int a = month < 3 ? year : year - 2;
  int z = month < 3 ? year - 1 : year;
  return ((23 * month) / 9 + day + 4 + a + z / 4 - z / 100 + z / 400) % 7 + 1;
}

void CGIinit(void) {
  CGInewHandler("/leds.cgi", LEDS_CGI_Handler);
}

void POSTinit(void) {
  POSTnewHandler("/lcd.cgi", LCD_POST_Handler);
  POSTnewHandler("/rtc.cgi", RTC_POST_Handler);
}

void SSIinit(void) {
  char demo[12];
  snprintf(demo, sizeof demo, "%d", OS_DEMO);
  for (const SiteVar& v : SITE_VARS) SSInewVar(v.Name, v.Value ? v.Value : demo, nullptr);

  RtcStart();

  SSInewUpdate(SwitchUpdate);
  SSInewUpdate(RTCupdate);
}

const char* LEDS_CGI_Handler(int count, char* names[], char* values[]) {
  for (int i = 0; i < 3; ++i) STM_EVAL_LEDOff(WEB_LED_ORDER[i]);
  Blink(false);
  STM_EVAL_LEDOff(LED_BLINK);
  for (int i = 0; i < count; ++i) {
    if (strcmp(names[i], "led") != 0 || values[i] == nullptr) continue;
    const char* v = values[i];
    if (v[0] < '1' || v[0] > '4' || v[1] != '\0') continue;
    int box = v[0] - '1';
    STM_EVAL_LEDOn(WEB_LED_ORDER[box]);
    if (box == 3) Blink(true);
  }
  return "/LED.shtml";
}

const char* LCD_POST_Handler(int count, char* names[], char* values[]) {
  // nullptr: the form sent no text for the line (a field without "="), which
  // only blanks it; any text, "" included, is written.
  [[maybe_unused]] const char* lines[LCD_LINES] = {};
  for (int i = 0; i < count; ++i) {
    const char* n = names[i];
    if (strncmp(n, "line", 4) == 0 && n[4] >= '0' && n[4] <= '9' && n[5] == '\0') {
      lines[n[4] - '0'] = values[i];
    }
  }
#if defined(STM32_P407)
  char text[LCD_LINE_CHARS + 1];
  WEBprintLock();
  for (int j = 0; j < LCD_LINES; ++j) {
    uint32_t y = 3 + 12 * j;
    LCDline(y, LCD_BLANK);
    if (lines[j] != nullptr) {
      snprintf(text, sizeof text, "%s", lines[j]);
      LCDline(y, text);
    }
  }
  WEBprintUnlock();
#endif
  return "/LCD.shtml";
}

const char* RTC_POST_Handler(int count, char* names[], char* values[]) {
  // Fields the form leaves out count as 0: a form without a date is refused
  // as month 0 would be.
  int year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
  struct Field {
    const char* Name;
    int*        Value;
  };
  const Field FIELDS[] = {{"yr", &year},   {"mth", &month},   {"day", &day},
                          {"hrs", &hours}, {"min", &minutes}, {"sec", &seconds}};
  for (int i = 0; i < count; ++i) {
    if (values[i] == nullptr || values[i][0] == '\0') continue;
    for (const Field& f : FIELDS) {
      if (strcmp(names[i], f.Name) == 0) *f.Value = FieldNumber(values[i]);
    }
  }
  bool valid = year >= YEAR_BASE && year <= YEAR_BASE + 99 && month >= 1 && month <= 12 && day >= 1 &&
               day <= DaysInMonth(year, month) && hours >= 0 && hours <= 23 && minutes >= 0 &&
               minutes <= 59 && seconds >= 0 && seconds <= 59;
  if (!valid) return "/RTC.shtml";

  RTC_TimeTypeDef time = {uint8_t(hours), uint8_t(minutes), uint8_t(seconds), RTC_H12_AM};
  RTC_DateTypeDef date = {uint8_t(WebWeekday(year, month, day)), uint8_t(month), uint8_t(day),
                          uint8_t(year - YEAR_BASE)};
  RTC_SetTime(RTC_Format_BIN, &time);
  RTC_SetDate(RTC_Format_BIN, &date);
  return "/RTC.shtml";
}

void RTCupdate(void) {
  char* value = SSIgetVar("DATE_LOCAL");
  if (value == nullptr) return;
  RTC_TimeTypeDef time;
  RTC_DateTypeDef date;
  RTC_GetTime(RTC_Format_BIN, &time);
  RTC_GetDate(RTC_Format_BIN, &date);
  snprintf(value, WEB_NAME_SIZE, "%s, %02d-%s-%04d  %02d:%02d:%02d", Named(g_DayOfWeek, 7, date.RTC_WeekDay),
           date.RTC_Date, Named(g_MonthNames, 12, date.RTC_Month), date.RTC_Year + YEAR_BASE, time.RTC_Hours,
           time.RTC_Minutes, time.RTC_Seconds);
}

void SwitchUpdate(void) {
  for (const SwitchPin& s : SWITCHES) {
    char* value = SSIgetVar(s.Name);
    if (value == nullptr) continue;
    bool on = STM_EVAL_PBGetState(s.Button) == s.Pressed;
    snprintf(value, WEB_NAME_SIZE, "%s", g_SwitchState[on ? 1 : 0]);
  }
}
