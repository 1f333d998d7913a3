// Demo 0 on the STM32-P407: three tasks paced by the tick drive LEDs 0, 1
// and 2; one rate stretches their periods, and the WKUP and TAMPER buttons
// and the keys "+" and "-" on the console change it.
//
// The tick hook counts ticks and posts "LED 0" every g_Rate x 10 ticks and
// "LED 2" every g_Rate x 8 ticks; each of those two tasks toggles its LED and
// posts "LED 1", so LED 1 changes once for each change of LED 0 and of LED 2.
// A post that finds LED 1's task waiting wakes it, and a second post before
// the task waits again leaves a token, which its next wait takes at once: two
// posts at one tick (LED 0 and LED 2 together, every 200 ticks at rate 5)
// change LED 1 twice.
//
// WKUP and "+" make the LEDs faster (rate - 1, down to 1), TAMPER and "-"
// slower (rate + 1, up to 10). A button press is taken only while its
// debounce count is 0; a taken press sets it to 2, and the tick hook counts
// it down while the button does not read 1: 2 ticks after WKUP is released,
// and while TAMPER is held.
//
// The start-up task, once set up, drops to the idle level and rewrites one
// status line for ever: spinner, rate and the LEDs as "*".
//
// Set-up order: tasks and semaphores exist before the tick starts, so no
// post reaches a semaphore that is not there; the button handler is in the
// interrupt table before the buttons are armed, so an early press is handled
// and its line cleared.
#include <cstdio>

#include "Tovrin.h"
#include "TovrinPort.h"
#include "console.h"
#include "stm32_p407.h"
#include "tick.h"

namespace {

constexpr int STACK_BYTES = 1024;
constexpr int PRIO_LED    = 1;
constexpr int RATE_MIN    = 1;
constexpr int RATE_MAX    = 10;
constexpr int DEBOUNCE    = 2;

// Entries of G_OSisrTbl: 0 SysTick, n + 1 interrupt n.
constexpr int ISR_EXTI0      = EXTI0_IRQn + 1;
constexpr int ISR_EXTI15_10  = EXTI15_10_IRQn + 1;

}  // namespace

volatile int g_Rate;
int          Count0;
int          Count2;
volatile int Debounce[2];
char         Flashing[16] = "[ ]  [ ]  [ ]";
const char   Running[]    = "|/-\\";

SemaDescr* SemLed0;
SemaDescr* SemLed1;
SemaDescr* SemLed2;
TaskDescr* TaskLed0;
TaskDescr* TaskLed1;
TaskDescr* TaskLed2;

USART_InitTypeDef USART_InitStructure;

namespace {

void Wait(SemaDescr* sem) {
  Tovrin(OPER_SEM_WAIT_ALL, sem, -1);
}

void Post(SemaDescr* sem) {
  Tovrin(OPER_SEM_POST, sem, 0);
}

int Faster(int rate) {
  return rate - 1 < RATE_MIN ? RATE_MIN : rate - 1;
}

int Slower(int rate) {
  return rate + 1 > RATE_MAX ? RATE_MAX : rate + 1;
}

}  // namespace

void FctLed0(int) {
  for (;;) {
    Wait(SemLed0);
    Post(SemLed1);
    Flashing[1] = '*';
    STM_EVAL_LEDOn(LED0);
    Wait(SemLed0);
    Post(SemLed1);
    Flashing[1] = ' ';
    STM_EVAL_LEDOff(LED0);
  }
}

void FctLed1(int) {
  for (;;) {
    Wait(SemLed1);
    Flashing[6] = '*';
    STM_EVAL_LEDOn(LED1);
    Wait(SemLed1);
    Flashing[6] = ' ';
    STM_EVAL_LEDOff(LED1);
  }
}

void FctLed2(int) {
  for (;;) {
    Wait(SemLed2);
    Post(SemLed1);
    Flashing[11] = '*';
    STM_EVAL_LEDOn(LED2);
    Wait(SemLed2);
    Post(SemLed1);
    Flashing[11] = ' ';
    STM_EVAL_LEDOff(LED2);
  }
}

extern "C" void IdleTask(int) {
  for (;;) {
    Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, -1);
  }
}

extern "C" void TIMcallBack(void) {
  if (++Count0 >= g_Rate * 10) {
    Post(SemLed0);
    Count0 = 0;
  }
  if (++Count2 >= g_Rate * 8) {
    Post(SemLed2);
    Count2 = 0;
  }
  for (int b = BUTTON_WKUP; b <= BUTTON_TAMPER; ++b) {
    if (STM_EVAL_PBGetState(b) != 1 && Debounce[b] != 0) {
      Debounce[b] = Debounce[b] - 1;
    }
  }
}

void SwitchISR(void) {
  if (EXTI_GetITStatus(EXTI_Line0) != RESET && Debounce[BUTTON_WKUP] == 0) {
    g_Rate = Faster(g_Rate);
    Debounce[BUTTON_WKUP] = DEBOUNCE;
  }
  if (EXTI_GetITStatus(EXTI_Line13) != RESET && Debounce[BUTTON_TAMPER] == 0) {
    g_Rate = Slower(g_Rate);
    Debounce[BUTTON_TAMPER] = DEBOUNCE;
  }
  EXTI_ClearITPendingBit(EXTI_Line13);
  EXTI_ClearITPendingBit(EXTI_Line0);
}

int main(void) {
  OSstart();

  ConsoleInit(&USART_InitStructure);

  // Everything the tick hook posts to exists before the first tick.
  TaskLed0 = TSKcreate("LED 0", PRIO_LED, STACK_BYTES, FctLed0, 1);
  TaskLed1 = TSKcreate("LED 1", PRIO_LED, STACK_BYTES, FctLed1, 1);
  TaskLed2 = TSKcreate("LED 2", PRIO_LED, STACK_BYTES, FctLed2, 1);
  SemLed0 = SEM__open("LED 0", 0);
  SemLed1 = SEM__open("LED 1", 0);
  SemLed2 = SEM__open("LED 2", 0);

  TickStart();

  puts("\n\n");
  puts("\n           Tovrin Demo 0");
  puts("\n         Olimex STM32-P407\n");
  puts("\n     Use the TAMPER & WKUP Buttons\n");
  puts("\n       or + - on serial port\n\n");

  G_OSisrTbl[ISR_EXTI0]     = SwitchISR;
  G_OSisrTbl[ISR_EXTI15_10] = SwitchISR;
  STM_EVAL_PBInit(BUTTON_WKUP, BUTTON_MODE_EXTI);
  STM_EVAL_PBInit(BUTTON_TAMPER, BUTTON_MODE_EXTI);

  STM_EVAL_LEDInit(LED0);
  STM_EVAL_LEDInit(LED1);
  STM_EVAL_LEDInit(LED2);

  g_Rate = 5;
  OSintCtrl(1);
  Tovrin(OPER_PRIO_SET, TSKgetID(""), OS_PRIO_IDLE);

  for (unsigned i = 0;; i = (i + 1) % 4) {
    switch (GetKey()) {
    case '+':
      g_Rate = Faster(g_Rate);
      break;
    case '-':
      g_Rate = Slower(g_Rate);
      break;
    default:
      break;
    }
    printf("%c  Current rate %d%s  %s\r", Running[i], g_Rate, g_Rate < 10 ? " " : "", Flashing);
  }
}
