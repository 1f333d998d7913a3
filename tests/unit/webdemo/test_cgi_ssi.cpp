// The demonstration site's handlers and updaters over the simulated board:
// the LED order and the blinking per board, the clock form's checks and
// weekday, the date and switch variables, and (STM32-P407) the LCD lines.
// Built once per board: the STM32-P407 on the native API (demo 11), the
// Discovery on CMSIS-RTOS (demo 110). Each test runs as the start-up task
// after WebServerInit, in a process of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CGI_SSI.h"
#include "SimBoard.h"
#include "WebServer.h"
#include "board.h"
#include "ktest.h"
#include "stm_eval.h"
#include "stm32f4xx_lib.h"
#if defined(STM32_P407)
#include "Terminal_9_12x6.h"
#include "drv_glcd.h"
#endif

#if OS_CMSIS_RTOS
volatile int G_TaskLed3off;
TaskDescr* G_TaskMainID;
#endif

namespace {

class Site : public Kernel {
 protected:
  void SetUp() override {
    Kernel::SetUp();
    for (int i = 0; i < 4; ++i) STM_EVAL_LEDInit(i);
    for (int b = 0; b < BUTTONn; ++b) STM_EVAL_PBInit(b, BUTTON_MODE_GPIO);
    WebServerInit();
  }
};

// A query or body through the engine's own parser, then the handler.
const char* Call(CGIhandler handler, const char* text) {
  static std::vector<char> buf;
  buf.assign(text, text + strlen(text) + 1);
  int n = CGIparse(buf.data());
  return handler(n, g_CGIparam, g_CGIvalue);
}

// The LEDs lit, by board index: "0100" is LED 1 alone.
std::string Lit() {
  std::string s;
  for (int i = 0; i < 4; ++i) s += GPIO_ReadOutputDataBit(GPIO_PORT[i], GPIO_PIN[i]) ? '1' : '0';
  return s;
}

#if !OS_CMSIS_RTOS
// The native LED task as the program has it: toggle, sleep 50 ticks.
int g_Toggles;
void Led3(int) {
  for (;;) {
    STM_EVAL_LEDToggle(LED_BLINK);
    ++g_Toggles;
    KTsleep(50);
  }
}
#endif

// Whether the LED task goes on toggling; the native task is given 120 ticks
// to show it.
bool Blinking() {
#if OS_CMSIS_RTOS
  return G_TaskLed3off == 0;
#else
  int before = g_Toggles;
  KTrun(120);
  return g_Toggles != before;
#endif
}

std::string Var(const char* name) {
  const char* v = SSIgetVar(name);
  return v ? v : "(none)";
}

TEST_F(Site, Variables) {
#if defined(STM32_P407)
  EXPECT_EQ(Var("REMOTE_HOST"), "Olimex STM32-P407");
  EXPECT_EQ(Var("SHOW_LCD_PAGE"), "YES");
  EXPECT_EQ(Var("LCD_HAS_LINE_9"), "YES");
#else
  EXPECT_EQ(Var("REMOTE_HOST"), "STM32F4 Discovery");
  EXPECT_EQ(Var("SHOW_LCD_PAGE"), "NO");
  EXPECT_EQ(Var("LCD_HAS_LINE_0"), "NO");
#endif
  EXPECT_EQ(Var("OS_DEMO"), std::to_string(OS_DEMO));
  EXPECT_EQ(Var("RTOS_ID"), "Tovrin");
  EXPECT_EQ(Var("LED0_PRESENT") + Var("LED1_PRESENT") + Var("LED4_PRESENT") + Var("LED5_PRESENT"), "NOYESYESNO");
  EXPECT_EQ(Var("SW9"), "--");
  EXPECT_EQ(Var("DATE_LOCAL"), " ");
  // 2 of the engine's own and 38 of the site, in the table's order.
  EXPECT_STREQ(g_MyVars[2].Name, "REMOTE_HOST");
  EXPECT_STREQ(g_MyVars[39].Name, "DATE_LOCAL");
  EXPECT_EQ(g_MyVars[40].Name[0], '\0');
}

// The LED form per board: which LEDs a query lights and whether the LED task
// blinks afterwards.
TEST_F(Site, LedQueries) {
#if !OS_CMSIS_RTOS
  KTtask("LED 3", 3, Led3);
  KTrun(10);
#endif
  const struct {
    const char* query;
    const char* lit;  // board LED indexes 0..3
    bool        blinking;
  } cases[] = {
#if defined(STM32_P407)
      {"led=1&led=4", "1001", true},
      {"led=2&led=3", "0110", false},
      {"led=4", "0001", true},
#else
      {"led=1&led=4", "1100", true},
      {"led=2&led=3", "0011", false},
      {"led=2", "0010", false},
      {"led=4", "0100", true},
#endif
      {"", "0000", false},
      {"led=5&led=0&led=11&led&lid=1", "0000", false},
      {"led=3&x=1&led=1", WEB_LED_ORDER[2] == 2 ? "1010" : "1001", false},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 4; ++i) STM_EVAL_LEDOn(i);
    EXPECT_STREQ(Call(LEDS_CGI_Handler, c.query), "/LED.shtml");
    EXPECT_EQ(Lit(), c.lit) << c.query;
    EXPECT_EQ(Blinking(), c.blinking) << c.query;
    // A stopped LED keeps what the handler gave it.
    if (!c.blinking) {
      EXPECT_EQ(Lit(), c.lit) << c.query;
    }
  }
}

TEST(Weekday, FullYear) {
  const struct {
    int y, m, d, weekday;  // 1 Sunday .. 7 Saturday
  } cases[] = {
      {2000, 1, 1, 7},  {2000, 2, 29, 3}, {2000, 3, 1, 4},   {2001, 1, 1, 2},
      {2014, 1, 5, 1},  {2024, 2, 29, 5}, {2026, 12, 18, 6}, {2099, 12, 31, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebWeekday(c.y, c.m, c.d), c.weekday) << c.y << "-" << c.m << "-" << c.d;
  }
}

// The clock form: accepted forms set the RTC and show in DATE_LOCAL; a form
// with any field out of range (or a date left out) leaves the clock alone.
TEST_F(Site, ClockForm) {
  const struct {
    const char* body;
    const char* shown;  // DATE_LOCAL after, the seconds cut off
  } cases[] = {
      {"yr=2014&mth=1&day=5&hrs=13&min=7&sec=9", "Sun, 05-Jan-2014  13:07"},
      {"yr=2000&mth=1&day=1&hrs=0&min=0&sec=0", "Sat, 01-Jan-2000  00:00"},
      {"yr=2024&mth=2&day=29&hrs=23&min=59&sec=0", "Thu, 29-Feb-2024  23:59"},
      {"yr=2099&mth=12&day=31&hrs=1&min=2&sec=3&other=5", "Thu, 31-Dec-2099  01:02"},
      {"yr=2014&mth=3&day=8", "Sat, 08-Mar-2014  00:00"},
  };
  const char* refused[] = {
      "hrs=13",
      "yr=2014&mth=0&day=5",
      "yr=2014&mth=13&day=5",
      "yr=2014&mth=1&day=0",
      "yr=2014&mth=4&day=31",
      "yr=2023&mth=2&day=29",
      "yr=14&mth=1&day=5",
      "yr=1999&mth=1&day=5",
      "yr=2100&mth=1&day=5",
      "yr=2014&mth=1&day=5&hrs=24",
      "yr=2014&mth=1&day=5&min=60",
      "yr=2014&mth=1&day=5&sec=60",
      "yr=2014&mth=1&day=5&sec=-1",
      "yr=2014&mth=x1&day=5",
      "yr=2014&mth=1&day=00005",
      "yr=2014&mth=1&day=261",
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(Call(RTC_POST_Handler, c.body), "/RTC.shtml");
    SSIvarUpdate();
    EXPECT_EQ(Var("DATE_LOCAL").substr(0, strlen(c.shown)), c.shown) << c.body;
    for (const char* r : refused) {
      EXPECT_STREQ(Call(RTC_POST_Handler, r), "/RTC.shtml");
      SSIvarUpdate();
      EXPECT_EQ(Var("DATE_LOCAL").substr(0, strlen(c.shown)), c.shown) << r;
    }
  }
}

// The board's clock names the weekday as the programs count it (1 Sunday):
// from power-up on 2000-01-01, a Saturday, and when set from outside (the
// control command "rtc").
TEST_F(Site, BoardClock) {
  SSIvarUpdate();
  EXPECT_EQ(Var("DATE_LOCAL").substr(0, 16), "Sat, 01-Jan-2000") << "power-up";
  const struct {
    int         y, m, d;
    const char* shown;  // DATE_LOCAL, the seconds cut off
  } cases[] = {
      {2014, 1, 5, "Sun, 05-Jan-2014  13:07"}, {2000, 1, 1, "Sat, 01-Jan-2000  13:07"},
      {2000, 1, 2, "Sun, 02-Jan-2000  13:07"}, {2024, 2, 29, "Thu, 29-Feb-2024  13:07"},
      {2099, 12, 31, "Thu, 31-Dec-2099  13:07"},
  };
  for (const auto& c : cases) {
    SIMrtcSet(c.y, c.m, c.d, 13, 7, 9);
    SSIvarUpdate();
    EXPECT_EQ(Var("DATE_LOCAL").substr(0, strlen(c.shown)), c.shown);
  }
}

// A clock whose weekday lies outside the name table (set by other means than
// the form) shows "---" in its place.
TEST_F(Site, WeekdayOutsideTheTable) {
  RTC_DateTypeDef date = {0, 3, 5, 14};
  RTC_SetDate(RTC_Format_BIN, &date);
  SSIvarUpdate();
  EXPECT_EQ(Var("DATE_LOCAL").substr(0, 17), "---, 05-Mar-2014 ");
}

TEST_F(Site, Switches) {
  SSIvarUpdate();
#if defined(STM32_P407)
  EXPECT_EQ(Var("SW0") + Var("SW1") + Var("SW6") + Var("SW7"), "OFFOFFOFF--");
  SIMbuttonSet("TAMPER", true);
  SIMbuttonSet("PG7", true);  // button 4
  SSIvarUpdate();
  EXPECT_EQ(Var("SW0") + Var("SW1") + Var("SW4"), "ONOFFON");
#else
  EXPECT_EQ(Var("SW0") + Var("SW1"), "OFF--");
  SIMbuttonSet("USER", true);
  SSIvarUpdate();
  EXPECT_EQ(Var("SW0"), "ON");
#endif
}

#if defined(STM32_P407)
std::vector<uint16_t> Picture() {
  std::vector<uint16_t> glass(GLCD_HORIZONTAL_SIZE * GLCD_VERTICAL_SIZE);
  SIMlcdPicture(glass.data());
  return glass;
}

class Lcd : public Site {
 protected:
  void SetUp() override {
    Site::SetUp();
    GLCD_PowerUpInit(nullptr);
    GLCD_SetFont(&Terminal_9_12_6, 0x000, 0xFFF);
  }
  std::vector<uint16_t> After(const std::string& body) {
    Call(LCD_POST_Handler, body.c_str());
    return Picture();
  }
};

// "none" typed into a field is a text like any other; a field without "="
// only blanks its line, as does an empty one.
TEST_F(Lcd, NoneIsAText) {
  auto blank = After("line0");
  EXPECT_EQ(After("line0="), blank);
  EXPECT_NE(After("line0=none"), blank);
  EXPECT_EQ(After("line0=none"), After("line1=x&line0=none&line1"));
}

// A long text is cut where the line ends, well inside the LCD's print buffer.
TEST_F(Lcd, LongTextCut) {
  std::string line(LCD_LINE_CHARS, 'W');
  auto cut = After("line3=" + line);
  EXPECT_EQ(After("line3=" + line + std::string(300, 'X')), cut);
  EXPECT_NE(After("line3=" + line.substr(1)), cut);
}
#endif

} // namespace
