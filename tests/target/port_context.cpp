// Port test without the kernel: the task switch, first frames, interrupt
// control and the default fault vectors, on the real core under QEMU.
//
// Five tasks (the main code on the main stack, and four with stacks and
// first frames from OSstack) switch among each other by calling OScontext
// directly, thousands of times in a fixed pseudo-random order. Around every
// switch PortCheckAround loads values of the task's own into r4-r11,
// s16-s31, FPSCR and Q and checks them afterwards; the switching task also
// masks interrupts at random and checks that it gets its own mask back. Two
// tasks turn their floating point off and must keep it off while the others
// keep theirs on; between the two, the CPACR word alone does not tell the
// masks apart. TSKstart and Tovrin are this image's own: TSKstart records
// the state a new task is entered with, Tovrin how an interrupt exit enters
// it. The exit's decision is driven through every state of the hand-shake
// with the kernel (G_OSstate) by an interrupt raised from task level. Last,
// an invalid access must reach the fault vector that the processor is set
// up for.
#include <cstddef>
#include <cstdint>

#include "TargetIrq.h"
#include "TargetTest.h"
#include "TovrinM4.h"
#include "TovrinPort.h"
#include "port_check.h"
#include "port_faults.h"
#include "stm32f4_regs.h"

extern "C" {
extern uint32_t g_InitFPSCR, g_InitCPACR;

// The kernel state the port reaches. Without a kernel nothing queues here
// but the interrupt of CheckInterruptExits, whose exit may enter Tovrin.
TaskDescr*   G_OStaskNow;
volatile int G_OSstate[5];
void (*G_OSisrTbl[OS_ISR_ENTRIES])(void);

// How the last interrupt exit entered the kernel.
struct KernelEntry {
  int  Calls;
  int  Oper;
  bool ThreadMode, Unmasked, Busy, NotDispatching;
};
KernelEntry g_KernelEntry;

// Ends at once, as a pass with nothing to do: the kernel is idle again.
int Tovrin(int oper, void*, int) {
  uint32_t ipsr, primask;
  __asm__ volatile("mrs %0, ipsr\n\tmrs %1, primask" : "=r"(ipsr), "=r"(primask));
  KernelEntry& e = g_KernelEntry;
  ++e.Calls;
  e.Oper           = oper;
  e.ThreadMode     = ipsr == 0;
  e.Unmasked       = (primask & 1) == 0;
  e.Busy           = G_OSstate[2] != 0;
  e.NotDispatching = G_OSstate[0] == 0;
  G_OSstate[2]     = 0;
  return 0;
}
}

namespace {

// Failure bits of this test beside PortCheckAround's.
constexpr uint32_t FAIL_MASK  = 16;
constexpr uint32_t FAIL_CPACR = 32;

enum TaskId { MAIN, TASK_A, TASK_B, TASK_FPOFF, TASK_FPOFF2, TASKS }; // FP off from TASK_FPOFF on
const char* const TASK_NAME[TASKS] = {"main", "A", "B", "FP-off", "FP-off 2"};

constexpr int STACK_WORDS = 256;
constexpr int FRAME_WORDS = SWF_SIZE / 4;
constexpr int STEPS = 4000;
constexpr uint32_t STARTUP_FPSCR = 0x03400000; // default NaN, flush to zero, round up

TaskDescr g_Task[TASKS];
alignas(8) uint32_t g_Stack[TASKS][STACK_WORDS]; // [MAIN] unused: main runs on the port's stack

uint32_t g_Fail[TASKS];
int      g_Switches[TASKS];
int      g_Step;
uint32_t g_Random = 20240607;

uint32_t Fill(int task, int word) {
  return 0xC0DE0000u | static_cast<uint32_t>(task) << 12 | static_cast<uint32_t>(word);
}

// The state in which a new task reaches TSKstart.
struct EntryState {
  uint32_t R0, Apsr, Primask, Cpacr, Fpscr;
  uint32_t S16_31[16];
};
static_assert(offsetof(EntryState, Fpscr) == 16 && offsetof(EntryState, S16_31) == 20,
              "TSKstart below stores by these offsets");
EntryState g_EntryOf[TASKS];
bool       g_Entered[TASKS];

void SetFpscr(uint32_t value) {
  __asm__ volatile("vmsr fpscr, %0" ::"r"(value));
}

bool InterruptsMasked() {
  uint32_t primask;
  __asm__ volatile("mrs %0, primask" : "=r"(primask));
  return primask & 1;
}

void SwitchTo(void* next) {
  OScontext(static_cast<TaskDescr*>(next));
}

// The first switches enter the new tasks in a fixed order, each from a task
// that has Q set and interrupts masked, and B from a task whose FP is off;
// after that the order is pseudo-random.
constexpr int FIRST[] = {TASK_A, TASK_FPOFF, TASK_B, TASK_FPOFF2};
constexpr int FIRST_STEPS = sizeof FIRST / sizeof FIRST[0];

int PickNext(int self) {
  if (g_Step < FIRST_STEPS) {
    return FIRST[g_Step];
  }
  g_Random = g_Random * 1103515245u + 12345u;
  int n = static_cast<int>((g_Random >> 16) % (TASKS - 1));
  return n >= self ? n + 1 : n;
}

// Bit 0: Q set across the switch; bit 1: interrupts masked across it.
uint32_t Seed(int self, int step) {
  uint32_t seed = static_cast<uint32_t>(step) * 2654435761u ^ static_cast<uint32_t>(self) << 28;
  return step < FIRST_STEPS ? seed | 3 : seed;
}

void RunSwitches(int self) {
  const bool fp = self < TASK_FPOFF;
  while (g_Step < STEPS) {
    int next = PickNext(self);
    uint32_t seed = Seed(self, g_Step);
    bool mask = seed & 2;
    ++g_Step;
    if (mask) {
      OSintCtrl(0);
    }
    g_Fail[self] |= PortCheckAround(SwitchTo, &g_Task[next], seed, fp);
    if (InterruptsMasked() != mask) {
      g_Fail[self] |= FAIL_MASK;
    }
    OSintCtrl(1);
    if (PortFpOn() != fp) {
      g_Fail[self] |= FAIL_CPACR;
    }
    ++g_Switches[self];
  }
}

void TaskBody(int) {
  int self = static_cast<int>(G_OStaskNow->StartArg);
  if (self >= TASK_FPOFF) {
    PortSetFp(false);
  }
  RunSwitches(self);
  for (;;) {
    OScontext(&g_Task[MAIN]);
  }
}

} // namespace

extern "C" {
EntryState g_Entry;

[[noreturn]] void TaskEntered(TaskFunc fn) {
  int self = static_cast<int>(G_OStaskNow->StartArg);
  g_EntryOf[self] = g_Entry;
  g_Entered[self] = true;
  fn(0);
  for (;;) {
  }
}

// Records the state the first switch hands over, before any code of the
// task's own can change it.
[[noreturn]] __attribute__((naked)) void TSKstart(TaskFunc) {
  __asm__ volatile(
      "ldr    r1, =g_Entry\n\t"
      "str    r0, [r1, #0]\n\t"
      "mrs    r2, apsr\n\t"
      "str    r2, [r1, #4]\n\t"
      "mrs    r2, primask\n\t"
      "str    r2, [r1, #8]\n\t"
      "ldr    r2, =0xE000ED88\n\t"
      "ldr    r2, [r2]\n\t"
      "str    r2, [r1, #12]\n\t"
      "and    r2, r2, #0x00500000\n\t"
      "cmp    r2, #0x00500000\n\t"
      "bne    1f\n\t"
      "vmrs   r2, fpscr\n\t"
      "str    r2, [r1, #16]\n\t"
      "add    r2, r1, #20\n\t"
      "vstmia r2, {s16-s31}\n"
      "1:\n\t"
      "b      TaskEntered\n\t"
      ".ltorg");
}
}

namespace {

void CheckIntCtrl() {
  struct Case {
    bool        maskedBefore;
    int         arg;
    int         result;
    bool        maskedAfter;
    const char* what;
  };
  static constexpr Case CASES[] = {
      {false, 0, 1, true, "OSintCtrl(0) with interrupts enabled returns 1 and masks them"},
      {true, 0, 0, true, "OSintCtrl(0) with interrupts masked returns 0 and keeps them masked"},
      {true, 1, 0, false, "OSintCtrl(1) with interrupts masked returns 0 and enables them"},
      {false, 1, 1, false, "OSintCtrl(1) with interrupts enabled returns 1, still enabled"},
  };
  for (const Case& c : CASES) {
    if (c.maskedBefore) {
      __asm__ volatile("cpsid i" ::: "memory");
    } else {
      __asm__ volatile("cpsie i" ::: "memory");
    }
    int info = OSisrInfo();
    int result = OSintCtrl(c.arg);
    bool masked = InterruptsMasked();
    int infoAfter = OSisrInfo();
    __asm__ volatile("cpsie i" ::: "memory");
    TTcheck(result == c.result && masked == c.maskedAfter && info == !c.maskedBefore &&
                infoAfter == !c.maskedAfter,
            c.what);
  }
}

// OSstack with size 0 records the running FP state and touches no stack.
void CheckStartupState() {
  struct Case {
    bool        fpOn;
    uint32_t    fpscr;
    uint32_t    recorded;
    const char* what;
  };
  static constexpr Case CASES[] = {
      {false, 0, 0x02000000, "OSstack(size 0) with FP off records CPACR and default-NaN FPSCR"},
      {true, STARTUP_FPSCR, STARTUP_FPSCR, "OSstack(size 0) with FP on records CPACR and FPSCR"},
  };
  for (const Case& c : CASES) {
    uint32_t area[4] = {Fill(0, 0), Fill(0, 1), Fill(0, 2), Fill(0, 3)};
    if (c.fpOn) {
      SetFpscr(c.fpscr);
    }
    PortSetFp(c.fpOn);
    void* got = OSstack(&area[2], 0, TaskBody);
    uint32_t cpacr = SCB->CPACR;
    PortSetFp(true);
    bool untouched = true;
    for (int i = 0; i < 4; ++i) {
      untouched = untouched && area[i] == Fill(0, i);
    }
    TTcheck(got == &area[2] && untouched && g_InitCPACR == cpacr && g_InitFPSCR == c.recorded,
            c.what);
  }
}

// First frames: only the FPSCR, CPACR, Q (the function) and return words are
// written, the frame sits at the top of the area, and the rest keeps the fill.
void BuildTasks() {
  bool placed = true;
  bool written = true;
  bool untouched = true;
  for (int t = MAIN; t < TASKS; ++t) {
    g_Task[t].StartArg = t;
    if (t == MAIN) {
      continue;
    }
    for (int w = 0; w < STACK_WORDS; ++w) {
      g_Stack[t][w] = Fill(t, w);
    }
    g_Task[t].StackPtr = OSstack(g_Stack[t], sizeof g_Stack[t], TaskBody);
    const uint32_t* frame = &g_Stack[t][STACK_WORDS - FRAME_WORDS];
    placed = placed && g_Task[t].StackPtr == frame;
    const auto* f = reinterpret_cast<const M4SwitchFrame*>(frame);
    written = written && f->Fpscr == g_InitFPSCR && f->CpacrWord == g_InitCPACR &&
              f->Qword == reinterpret_cast<uintptr_t>(TaskBody) &&
              f->Return == reinterpret_cast<uintptr_t>(TSKstart);
    for (int w = 0; w < STACK_WORDS; ++w) {
      const uint32_t* word = &g_Stack[t][w];
      bool frameWord = word == &f->Fpscr || word == &f->CpacrWord || word == &f->Qword ||
                       word == &f->Return;
      untouched = untouched && (frameWord || *word == Fill(t, w));
    }
  }
  TTcheck(placed, "OSstack puts the first frame at the top of the stack area");
  TTcheck(written, "first frame: start-up FPSCR and CPACR, the function, TSKstart");
  TTcheck(untouched, "OSstack writes no other word of the stack area");
  G_OStaskNow = &g_Task[MAIN];
}

void CheckFirstEntries() {
  bool entered = true, fn = true, qClear = true, unmasked = true, cpacr = true, fpscr = true,
       frameArea = true;
  for (int t = TASK_A; t < TASKS; ++t) {
    const EntryState& e = g_EntryOf[t];
    entered = entered && g_Entered[t];
    fn = fn && e.R0 == reinterpret_cast<uintptr_t>(TaskBody);
    qClear = qClear && (e.Apsr & M4_APSR_Q) == 0;
    unmasked = unmasked && (e.Primask & 1) == 0;
    cpacr = cpacr && e.Cpacr == g_InitCPACR;
    fpscr = fpscr && e.Fpscr == STARTUP_FPSCR;
    for (int i = 0; i < 16; ++i) {
      frameArea = frameArea && e.S16_31[i] == Fill(t, STACK_WORDS - FRAME_WORDS + 2 + i);
    }
  }
  TTcheck(entered, "every new task reaches TSKstart");
  TTcheck(fn, "TSKstart gets the task function in r0");
  TTcheck(qClear, "a new task starts with Q clear though its switcher had Q set");
  TTcheck(unmasked, "a new task starts with interrupts enabled though its switcher masked them");
  TTcheck(cpacr, "a new task starts with the start-up CPACR, also after an FP-off task");
  TTcheck(fpscr, "a new task starts with the start-up FPSCR");
  TTcheck(frameArea, "a new task's s16-s31 hold what its frame area held");
}

void CheckSwitches() {
  struct Case {
    uint32_t    bit;
    const char* what;
  };
  static constexpr Case CASES[] = {
      {FAIL_CORE, "r4-r11 survive every switch"},
      {FAIL_FP, "s16-s31 survive every switch of the FP tasks"},
      {FAIL_FPSCR, "FPSCR survives every switch of the FP tasks"},
      {FAIL_FLAGS, "Q survives every switch, set or clear"},
      {FAIL_MASK, "every task gets its own interrupt mask back"},
      {FAIL_CPACR, "the FP-off tasks stay off, the others get their FP back"},
  };
  for (const Case& c : CASES) {
    bool ok = true;
    for (int t = MAIN; t < TASKS; ++t) {
      if (g_Fail[t] & c.bit) {
        TTprintf("  task %s\n", TASK_NAME[t]);
        ok = false;
      }
    }
    TTcheck(ok, c.what);
  }
  bool busy = true;
  for (int t = MAIN; t < TASKS; ++t) {
    busy = busy && g_Switches[t] > STEPS / 8;
  }
  TTcheck(busy, "every task switched out and back in many times");
}

constexpr int IRQ_EXIT = 10; // an interrupt no device of QEMU's board raises

bool g_Queue;                // the handler queues a request
bool g_HandlerSawDispatch;

void ExitHandler() {
  g_HandlerSawDispatch = G_OSstate[0] != 0;
  if (g_Queue) {
    G_OSstate[1] = 0;
  }
}

void RaiseExitIrq(void*) {
  TTraise(IRQ_EXIT);
}

// The exit of an interrupt raised at task level, for each state of the
// hand-shake: it enters the kernel (op 0, thread mode, interrupts enabled,
// the kernel marked busy) only when a request was queued and no call runs,
// finishes or is to start over; the interrupted code goes on with its
// registers in either case.
void CheckInterruptExits() {
  struct Case {
    bool        queue;
    int         busy, finishing, again; // G_OSstate[2], [3], [4] before
    int         calls;                  // kernel entries expected
    int         againAfter;             // [4] after
    const char* what;
  };
  static constexpr Case CASES[] = {
      {false, 0, 0, 0, 0, 0, "exit with nothing queued: a plain return"},
      {true, 0, 0, 0, 1, 0, "exit with a request queued, kernel idle: enters Tovrin(0)"},
      {true, 1, 0, 0, 0, 0, "exit with a request queued while a call runs: left to the call"},
      {true, 0, 1, 0, 0, 1, "exit with a request queued while a call finishes: it starts over"},
      {true, 0, 0, 1, 0, 1, "exit with a request queued, the call to start over already"},
      {true, 1, 1, 0, 0, 1, "exit with a request queued, a call running and finishing"},
  };
  TTattach(IRQ_EXIT, 0x80, ExitHandler);
  for (const Case& c : CASES) {
    g_KernelEntry        = KernelEntry{};
    g_HandlerSawDispatch = false;
    g_Queue              = c.queue;
    G_OSstate[1]         = 1;
    G_OSstate[2]         = c.busy;
    G_OSstate[3]         = c.finishing;
    G_OSstate[4]         = c.again;
    uint32_t fail = PortCheckAround(RaiseExitIrq, nullptr, 0x5EED0001u, 1);
    const KernelEntry& e = g_KernelEntry;
    bool entered = e.Calls == 1 && e.Oper == 0 && e.ThreadMode && e.Unmasked && e.Busy &&
                   e.NotDispatching;
    bool state = G_OSstate[0] == 0 && G_OSstate[1] != 0 &&
                 (G_OSstate[2] != 0) == (c.calls == 0 && c.busy != 0) &&
                 G_OSstate[3] == c.finishing && (G_OSstate[4] != 0) == (c.againAfter != 0);
    TTcheck(g_HandlerSawDispatch && (c.calls == 0 ? e.Calls == 0 : entered) && state &&
                fail == 0 && !InterruptsMasked(),
            c.what);
  }
  G_OSstate[2] = 0;
  G_OSstate[3] = 0;
  G_OSstate[4] = 0;
}

// Reserved in the STM32F407's memory map (and unmapped in QEMU): any access
// is a precise bus fault.
constexpr uintptr_t RESERVED_ADDRESS = 0x30000000;

void CheckFaults() {
  struct Case {
    bool            busFaultOn;
    PortFaultVector vector;
    const char*     what;
  };
  static constexpr Case CASES[] = {
      {false, PORT_HARD_FAULT, "an invalid access with bus faults off reaches HardFault_Handler"},
      {true, PORT_BUS_FAULT, "an invalid access with bus faults on reaches BusFault_Handler"},
  };
  for (const Case& c : CASES) {
    int hard = PortFaultsTaken(PORT_HARD_FAULT);
    int bus = PortFaultsTaken(PORT_BUS_FAULT);
    if (c.busFaultOn) {
      SCB->SHCSR |= SCB_SHCSR_BUSFAULTENA;
    }
    PortExpectFault();
    (void)*reinterpret_cast<volatile uint32_t*>(RESERVED_ADDRESS);
    SCB->SHCSR &= ~SCB_SHCSR_BUSFAULTENA;
    hard = PortFaultsTaken(PORT_HARD_FAULT) - hard;
    bus = PortFaultsTaken(PORT_BUS_FAULT) - bus;
    TTcheck(c.vector == PORT_HARD_FAULT ? hard == 1 && bus == 0 : hard == 0 && bus == 1, c.what);
  }
}

} // namespace

int main() {
  CheckIntCtrl();
  CheckStartupState();
  BuildTasks();
  RunSwitches(MAIN);
  CheckFirstEntries();
  CheckSwitches();
  CheckInterruptExits();
  CheckFaults();
  TTdone();
}
