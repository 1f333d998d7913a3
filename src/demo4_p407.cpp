// Demo 4 on the STM32-P407: three ways for an interrupt handler to hand an
// event to a task, shown on the console and the LCD. The joystick's handler
// sends Up and Down as messages through a mailbox, Center as a semaphore
// post and Left and Right as event flags; each receiving task names the
// direction. A fourth task turns a spinner, woken every 11 ticks by event
// flags from the tick hook.
//
// Joystick slots (handler order): 0 Down PG8, 1 Up PG7, 2 Center PG15,
// 3 Right PG6, 4 Left PG11. One handler entry delivers at most one direction:
// the first of lines 8, 7, 15, 6 that is pending, else line 11; every line's
// pending flag is cleared after. A press is taken only while the slot's
// debounce count is 0; a taken press sets it to 2, and the tick hook counts
// it down while the contact is released.
//
// Every LCD line is drawn with interrupts masked: the LCD driver keeps its
// window and cursor in globals, and the tasks that draw share one priority
// under round robin.
#include <cstdio>

#include "LcdLine.h"
#include "Tovrin.h"
#include "TovrinPort.h"
#include "console.h"
#include "stm32_p407.h"
#include "tick.h"

namespace {

constexpr int STACK_BYTES = 1024;
constexpr int PRIO_TASKS  = 1;
constexpr int DEBOUNCE    = 2;
constexpr int SLOTS       = 5;
constexpr int SPIN_TICKS  = 11;

constexpr uint32_t EVT_RIGHT = 0x01;
constexpr uint32_t EVT_LEFT  = 0x10;
constexpr uint32_t EVT_TICK  = 0x01;
constexpr uint32_t EVT_ANY   = 0xFFFF;

constexpr MbxWord MSG_UP   = 1;
constexpr MbxWord MSG_DOWN = 2;

constexpr uint32_t LINE_TITLE     = 15;
constexpr uint32_t LINE_HELP      = 39;
constexpr uint32_t LINE_DIRECTION = 87;

// Entries of G_OSisrTbl: 0 SysTick, n + 1 interrupt n.
constexpr int ISR_EXTI9_5   = EXTI9_5_IRQn + 1;
constexpr int ISR_EXTI15_10 = EXTI15_10_IRQn + 1;

struct JoySlot {
  int      Button;  // index in the board module's tables
  uint32_t Line;    // its EXTI line
};
constexpr JoySlot JOY[SLOTS] = {
    {5, EXTI_Line8}, {4, EXTI_Line7}, {6, EXTI_Line15}, {2, EXTI_Line6}, {3, EXTI_Line11},
};
constexpr int SLOT_DOWN = 0, SLOT_UP = 1, SLOT_CENTER = 2, SLOT_RIGHT = 3, SLOT_LEFT = 4;
// The order in which main arms the contacts.
constexpr int ARM_ORDER[SLOTS] = {4, 5, 2, 3, 6};

}  // namespace

MboxDescr* MbxUpDown;
SemaDescr* SemCenter;
TaskDescr* TaskCenter;
TaskDescr* TaskUpDown;
TaskDescr* TaskLeftRight;
TaskDescr* TaskTick;
volatile int Debounce[SLOTS];
int          CBcnt;

USART_InitTypeDef USART_InitStructure;

namespace {

// One text line of the LCD at pixel row y, with interrupts masked.
void LineMasked(uint32_t y, const char* text) {
  int was = OSintCtrl(0);
  LCDline(y, text);
  OSintCtrl(was);
}

void Show(const char* console, const char* lcd) {
  printf("%s", console);
  LineMasked(LINE_DIRECTION, lcd);
}

// Waits for any of event bits 0..15 and returns those that ended the wait.
uint32_t WaitEvents() {
  TaskDescr* me = G_OStaskNow;
  me->Priv.Count = 0;
  me->EvtAND     = EVT_ANY;
  me->EvtOR      = EVT_ANY;
  Tovrin(OPER_EVT_WAIT, &me->Priv, -1);
  return me->EvtGot;
}

void Banner(const char* help) {
  LineMasked(LINE_TITLE, "    Tovrin Demo 4");
  LineMasked(LINE_HELP, help);
}

}  // namespace

void FctCenter(int) {
  for (;;) {
    Tovrin(OPER_SEM_WAIT_ALL, SemCenter, -1);
    Show("    Center\r", "      Center    ");
  }
}

void FctUpDown(int) {
  for (;;) {
    MbxWord msg = 0;
    MBXget(MbxUpDown, &msg, -1);
    if (msg == MSG_UP) {
      Show("    Up    \r", "        Up    ");
    } else if (msg == MSG_DOWN) {
      Show("    Down  \r", "       Down    ");
    }
  }
}

void FctLeftRight(int) {
  for (;;) {
    uint32_t got = WaitEvents();
    if (got & EVT_RIGHT) Show("    Right \r", "       Right    ");
    if (got & EVT_LEFT) Show("    Left  \r", "       Left    ");
  }
}

void FctTick(int) {
  static const char spinner[] = "|/-\\";
  for (unsigned i = 0;; i = (i + 1) % 4) {
    WaitEvents();
    putchar(spinner[i]);
    putchar('\r');
  }
}

extern "C" void IdleTask(int) {
  for (;;) {
  }
}

extern "C" void TIMcallBack(void) {
  if (++CBcnt >= SPIN_TICKS) {
    CBcnt = 0;
    Tovrin(OPER_EVT_SET, TaskTick, int(EVT_TICK));
  }
  for (int slot = 0; slot < SLOTS; ++slot) {
    if (Debounce[slot] != 0 && STM_EVAL_PBGetState(JOY[slot].Button) != 1) {
      Debounce[slot] = Debounce[slot] - 1;
    }
  }
}

void JoyStickHandler(void) {
  int slot = SLOT_LEFT;  // line 11: the slot when none of the others is pending
  for (int s = 0; s < SLOT_LEFT; ++s) {
    if (EXTI_GetITStatus(JOY[s].Line) != RESET) {
      slot = s;
      break;
    }
  }
  if (Debounce[slot] == 0) {
    Debounce[slot] = DEBOUNCE;
    switch (slot) {
    case SLOT_DOWN: MBXput(MbxUpDown, MSG_DOWN, 0); break;
    case SLOT_UP: MBXput(MbxUpDown, MSG_UP, 0); break;
    case SLOT_CENTER: Tovrin(OPER_SEM_POST, SemCenter, 0); break;
    case SLOT_RIGHT: Tovrin(OPER_EVT_SET, TaskLeftRight, int(EVT_RIGHT)); break;
    default: Tovrin(OPER_EVT_SET, TaskLeftRight, int(EVT_LEFT)); break;
    }
  }
  for (const JoySlot& j : JOY) EXTI_ClearITPendingBit(j.Line);
}

int main(void) {
  OSstart();

  ConsoleInit(&USART_InitStructure);

  LCDstart();

  TickStart();

  TaskCenter    = TSKcreate("Center", PRIO_TASKS, STACK_BYTES, FctCenter, 1);
  TaskUpDown    = TSKcreate("UpDown", PRIO_TASKS, STACK_BYTES, FctUpDown, 1);
  TaskLeftRight = TSKcreate("LftRgh", PRIO_TASKS, STACK_BYTES, FctLeftRight, 1);
  TaskTick      = TSKcreate("Tick  ", PRIO_TASKS, STACK_BYTES, FctTick, 1);
  MbxUpDown = MBX__open("UpDown", 3);
  SemCenter = SEM__open("Center", 0);

  puts("\n\n");
  puts("\n      Tovrin Demo 4");
  puts("\n    Olimex STM32-P407\n");
  puts("\n    Use the joystick\n\n");

  Banner("  Use the joystick");

  // The handler is in place before the contacts are armed, so that an early
  // press is handled and its line cleared.
  for (volatile int& d : Debounce) d = 0;
  G_OSisrTbl[ISR_EXTI9_5]   = JoyStickHandler;
  G_OSisrTbl[ISR_EXTI15_10] = JoyStickHandler;
  for (int button : ARM_ORDER) STM_EVAL_PBInit(button, BUTTON_MODE_EXTI);

  Banner("  Use the joy stick");

  OSintCtrl(1);
  for (;;) {
    Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, -1);
  }
}
