// The network bring-up of the web programs, for the end-to-end tests
// (net_host.py): the start-up order of the web demonstrations without the
// web server. Console and tick at 200 Hz, LEDs, on the STM32-P407 the LCD;
// NetAddr_Init; the environment's TOVRIN_NET_STATIC=1 stands for a key
// pressed in the countdown (the default address; the firmware build never
// has it); ETH_BSP_Config; LwIP_Init; the DHCP
// task unless static; then the start-up task waits for EVT_NET_READY and
// prints "net ready" once it came. Built per kernel API: native on the
// STM32-P407, CMSIS-RTOS on the Discovery.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "NetAddr.h"
#include "Tovrin.h"
#include "TovrinPort.h"
#include "board.h"
#include "console.h"
#include "ethernetif.h"
#include "stm32f4x7_eth_bsp.h"
#include "stm32f4xx.h"
#include "system_stm32f4xx.h"
#if defined(OS_CMSIS_RTOS)
#include "cmsis_os.h"
#endif
#if defined(STM32_P407)
#include "Terminal_9_12x6.h"
#include "drv_glcd.h"
#endif

namespace {

constexpr uint32_t TICK_HZ = 200;
USART_InitTypeDef g_Console;

void SetUp() {
  ConsoleInit(&g_Console);
  for (int led = 0; led < LEDn; ++led) STM_EVAL_LEDInit(led);
#if defined(STM32_P407)
  GLCD_PowerUpInit(nullptr);
  GLCD_SetFont(&Terminal_9_12_6, 0x0000, 0xFFFF);
  GLCD_SetWindow(0, 0, GLCD_HORIZONTAL_SIZE - 1, GLCD_VERTICAL_SIZE - 1);
  GLCD_TextSetPos(0, 0);
  GLCD_print("\f \r");
#endif
  G_OSisrTbl[0] = TIMtick;
  G_OSisrTbl[ETH_IRQn + 1] = ETH_IRQHandler;
  G_OSisrTbl[EXTI15_10_IRQn + 1] = EXTI15_10_IRQHandler;
  SysTick->LOAD = SystemCoreClock / TICK_HZ - 1;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
  OSintCtrl(1);
  NetAddr_Init();
  const char* choice = getenv("TOVRIN_NET_STATIC");
  if (choice != nullptr && strcmp(choice, "1") == 0) G_IPnetStatic = 1;
  ETH_BSP_Config();
  LwIP_Init();
}

} // namespace

extern "C" void IdleTask(int) {
  for (;;) __WFI();
}

extern "C" void TIMcallBack(void) {}

#if defined(OS_CMSIS_RTOS)

osThreadId G_TaskMainID;

namespace {
void TaskMain(void const*);
osThreadDef(TaskMain, osPriorityRealtime, 1, 2048);
osThreadDef(LwIP_DHCP_task, osPriorityNormal, 1, 2048);

void TaskMain(void const*) {
  G_TaskMainID = G_OStaskNow;
  SetUp();
  if (G_IPnetStatic == 0) osThreadCreate(osThread(LwIP_DHCP_task), nullptr);
  osSignalWait(EVT_NET_READY, osWaitForever);
  osMutexWait(G_OSmutex, osWaitForever);
  puts("net ready");
  osMutexRelease(G_OSmutex);
  for (;;) osSignalWait(0x80, osWaitForever);
}
} // namespace

int main() {
  osKernelStart(osThread(TaskMain), nullptr);
}

#else

int main() {
  OSstart();
  SetUp();
  if (G_IPnetStatic == 0) TSKcreate("DHCP Client", 2, 1024, LwIP_DHCP_task, 1);
  TaskDescr* me = G_OStaskNow;
  me->Priv.Count = 0;
  me->EvtAND     = EVT_NET_READY;
  me->EvtOR      = EVT_NET_READY;
  Tovrin(OPER_EVT_WAIT, &me->Priv, -1);
  Tovrin(OPER_MTX_LOCK, G_OSmutex, -1);
  puts("net ready");
  Tovrin(OPER_MTX_UNLOCK, G_OSmutex, 0);
  for (;;) Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, -1);
}

#endif
