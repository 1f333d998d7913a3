// The web demonstrations' shared program (WebDemo.h): the board's set-up,
// the start-up task's bring-up, the LED task, the program for each kernel
// API and the kernel's application hooks.
#include "WebDemo.h"

#include <stdio.h>
#include <string.h>

#include "CGI_SSI.h"
#include "NetAddr.h"
#include "Tovrin.h"
#include "TovrinPort.h"
#include "WebServer.h"
#include "board.h"
#include "console.h"
#include "ethernetif.h"
#include "stm32f4x7_eth_bsp.h"
#include "stm_eval.h"
#include "tick.h"
#if OS_CMSIS_RTOS
#include "cmsis_os.h"
#endif
#if defined(STM32_P407)
#include "LcdLine.h"
#endif
#if WEB_FILES_SD && !defined(STM32_P407)
#include "stm32f4_discovery_sdio_sd.h"
#endif

USART_InitTypeDef USART_InitStructure;
#if OS_CMSIS_RTOS
volatile int G_TaskLed3off;
#endif

namespace {

// 200 ticks a second from the core clock: 168 MHz on the STM32-P407, 144 MHz
// on the Discovery.
#if defined(STM32_P407)
constexpr uint32_t SYSTICK_RELOAD = 168000000 / WEB_TICK_HZ - 1;
#else
constexpr uint32_t SYSTICK_RELOAD = 144000000 / WEB_TICK_HZ - 1;
#endif
static_assert(SYSTICK_RELOAD == 839999 || SYSTICK_RELOAD == 719999);

constexpr char COUNTDOWN_LINE[] = "    DHCP in 5s.     ";
constexpr int  COUNTDOWN_MS  = 5000;
constexpr int  COUNTDOWN_POS = 12;  // the digit in the countdown line

#if LWIP_SOCKET
constexpr char API_LINE[] = "  with BSD sockets  ";
#else
constexpr char API_LINE[] = "    with netconn    ";
#endif
#if WEB_FILES_SD
constexpr char STORAGE_LINE[] = "  using uSD FAT FS  ";
#elif defined(STM32_P407)
constexpr char STORAGE_LINE[] = "  using memory FS   ";
#else
constexpr char STORAGE_LINE[] = "   using memory FS  ";
#endif
constexpr char WEBSERVER_LINE[] = "  lwIP  Webserver   ";
constexpr const char* PROMPT[] = {"Will use DHCP unless", "key pressed on UART ", " switch / joystick  "};

// LCD rows of the banner block, the prompt and the countdown.
constexpr uint32_t LCD_BANNER[] = {15, 27, 39};
constexpr uint32_t LCD_PROMPT[] = {63, 75, 87};
constexpr uint32_t LCD_COUNTDOWN = 111;

// A console line, on the STM32-P407 also on LCD row y.
void Show(uint32_t y, const char* text) {
#if defined(STM32_P407)
  LCDline(y, text);
#else
  (void)y;
#endif
  puts(text);
}

// A key on the console or a pressed button: the static address.
uint32_t StaticChosen() {
  uint32_t chosen = GetKey() != 0;
#if defined(STM32_P407)
  chosen |= STM_EVAL_PBGetState(BUTTON_WKUP) == 1;
  chosen |= STM_EVAL_PBGetState(BUTTON_TAMPER) == 0;
#else
  chosen |= STM_EVAL_PBGetState(BUTTON_USER) != 0;
#endif
  return chosen;
}

void Countdown() {
  char line[sizeof COUNTDOWN_LINE];
  memcpy(line, COUNTDOWN_LINE, sizeof line);
  uint32_t t0 = G_OStimCnt;
  int shown = -1;
  for (;;) {
    int32_t elapsed = static_cast<int32_t>(G_OStimCnt - t0) * 1000 / WEB_TICK_HZ;
    int digit = (COUNTDOWN_MS + 999 - elapsed) / 1000;
    if (digit != shown) {
      shown = digit;
      line[COUNTDOWN_POS] = static_cast<char>('0' + digit);
#if defined(STM32_P407)
      LCDline(LCD_COUNTDOWN, line);
#endif
      printf("\r%s", line);
    }
    G_IPnetStatic = StaticChosen();
    if (elapsed >= COUNTDOWN_MS || G_IPnetStatic != 0) break;
  }
  printf("\r%29s\n", "");
}

// Console at 115200 8N1, unbuffered standard streams, two empty lines; on
// the STM32-P407 the LCD cleared; buttons and LEDs as plain pins.
void WebDemoBoardInit(void) {
  ConsoleInit(&USART_InitStructure);
  setvbuf(stdin, nullptr, _IONBF, 0);
  setvbuf(stdout, nullptr, _IONBF, 0);
  putchar('\n');
  putchar('\n');
#if defined(STM32_P407)
  LCDstart();
  constexpr int BUTTONS[] = {BUTTON_TAMPER, BUTTON_WKUP, 2, 3, 4, 5, 6};
  for (int b : BUTTONS) STM_EVAL_PBInit(b, BUTTON_MODE_GPIO);
  for (int led = 0; led < LEDn; ++led) STM_EVAL_LEDInit(led);
#else
  for (int led : WEB_LED_ORDER) STM_EVAL_LEDInit(led);
  STM_EVAL_PBInit(BUTTON_USER, BUTTON_MODE_GPIO);
#endif
}

// The program's title on the console (and on the STM32-P407 on LCD line 3).
void WebDemoTitle(const char* title) {
  Show(3, title);
}

// The start-up task's work up to the tasks it creates: 200 Hz tick,
// interrupt handlers, banner, NetAddr_Init, the countdown (which sets
// G_IPnetStatic), the blanking line, the LCD tidied, then ETH_BSP_Config,
// LwIP_Init and http_server_init.
void WebDemoBringUp(void) {
  TickStart(SYSTICK_RELOAD);
  G_OSisrTbl[ETH_IRQn + 1] = ETH_IRQHandler;
  G_OSisrTbl[EXTI15_10_IRQn + 1] = EXTI15_10_IRQHandler;
#if WEB_FILES_SD && !defined(STM32_P407)
  G_OSisrTbl[SDIO_IRQn + 1] = SD_ProcessIRQSrc;
  G_OSisrTbl[DMA2_Stream3_IRQn + 1] = SD_ProcessDMAIRQ;
#endif
  OSintCtrl(1);

  Show(LCD_BANNER[0], WEBSERVER_LINE);
  Show(LCD_BANNER[1], API_LINE);
  Show(LCD_BANNER[2], STORAGE_LINE);
#if defined(STM32_P407)
  putchar('\n');
#endif
  for (int i = 0; i < 3; ++i) Show(LCD_PROMPT[i], PROMPT[i]);
#if defined(STM32_P407)
  LCDline(LCD_COUNTDOWN, COUNTDOWN_LINE);
#endif
  NetAddr_Init();
  Countdown();

#if defined(STM32_P407)
  // The title stays; the banner moves down a line; the rest is blank until
  // the network bring-up writes its lines.
  LCDline(15, LCD_BLANK);
  LCDline(27, WEBSERVER_LINE);
  LCDline(39, API_LINE);
  LCDline(51, STORAGE_LINE);
  for (uint32_t y = 63; y <= LCD_COUNTDOWN; y += 12) LCDline(y, LCD_BLANK);
#endif

  ETH_BSP_Config();
  LwIP_Init();
  http_server_init();
}

// The LED task's body: blinks LED_BLINK (CGI_SSI.h) every 250 ms.
#if OS_CMSIS_RTOS
void TaskLed3(void const*) {
  for (;;) {
    osDelay(250);
    if (G_TaskLed3off == 0) STM_EVAL_LEDToggle(LED_BLINK);
  }
}
#else
void TaskLed3(int) {
  for (;;) {
    STM_EVAL_LEDToggle(LED_BLINK);
    Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, 50);
  }
}
#endif

} // namespace

// The program, the same on both boards (their differences are above).
#if OS_CMSIS_RTOS
// main starts the kernel with the thread TaskMain, which does the bring-up,
// creates the DHCP thread (unless the static address was chosen) and the
// LED thread, waits for the two ready signals (the address from NetAddr,
// the file system from the web server), reports "The Webserver is ready"
// and terminates itself.
TaskDescr* G_TaskMainID;

namespace {

constexpr intptr_t MAIN_ARGUMENT = 1234;

void TaskMain(void const*);
osThreadDef(TaskMain, osPriorityRealtime, 1, 2048);
osThreadDef(LwIP_DHCP_task, osPriorityNormal, 1, 2048);
osThreadDef(TaskLed3, osPriorityLow, 1, 1024);

void TaskMain(void const*) {
  G_TaskMainID  = G_OStaskNow;
  G_TaskLed3off = 0;
  WebDemoBringUp();
  if (G_IPnetStatic == 0) osThreadCreate(osThread(LwIP_DHCP_task), nullptr);
  osThreadCreate(osThread(TaskLed3), nullptr);
  osSignalWait(EVT_NET_READY | EVT_WEB_READY, osWaitForever);
  WEBprintLock();
  puts("The Webserver is ready");
  WEBprintUnlock();
  for (;;) osThreadTerminate(G_OStaskNow);
}

}  // namespace

void WebDemoRun(void) {
  WebDemoBoardInit();
  WebDemoTitle(" Tovrin/CMSIS Demo  ");
  osKernelStart(osThread(TaskMain), reinterpret_cast<void*>(MAIN_ARGUMENT));
  for (;;) {
  }
}
#else
// main sets the board up, starts the kernel and goes on as the start-up
// task "A&E": the bring-up, then the tasks "DHCP Client" (unless the static
// address was chosen) and "LED 3", then it waits for the two ready events
// (the address from NetAddr, the file system from the web server), reports
// "The Webserver is ready" and stays parked.
void WebDemoRun(void) {
  WebDemoBoardInit();
  WebDemoTitle("    Tovrin Demo     ");
  OSstart();
  WebDemoBringUp();
  if (G_IPnetStatic == 0) TSKcreate("DHCP Client", 2, 1024, LwIP_DHCP_task, 1);
  TSKcreate("LED 3", 3, 1024, TaskLed3, 1);

  // Bits that came before the wait stay in EvtRecv and count.
  TaskDescr* me = G_OStaskNow;
  me->Priv.Count = 0;
  me->EvtOR      = 0;
  me->EvtAND     = EVT_NET_READY | EVT_WEB_READY;
  Tovrin(OPER_EVT_WAIT, &me->Priv, -1);
  WEBprintLock();
  puts("The Webserver is ready");
  WEBprintUnlock();
  for (;;) Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, -1);
}
#endif

extern "C" void IdleTask(int) {
  for (;;) __WFI();
}

extern "C" void TIMcallBack(void) {}
