// Port test of interrupt dispatch and the interrupt exit into the kernel.
//
// A task of low urgency ("Worker") raises device interrupts itself by
// writing NVIC STIR, so each one arrives at a known point of its code. Tasks
// and handlers append tokens to a trace; each scenario's trace must come out
// exactly as tabled:
//   wake-up   the handler posts to a more urgent task, which runs before the
//             interrupted code goes on;
//   nesting   a more urgent interrupt nests in a less urgent one's handler,
//             both on the interrupt stack; together they queue 31 requests
//             (as many as the queue holds), the outer one before and after
//             the nested one. Only the outer exit enters the kernel, and all
//             31 are carried out;
//   masked    the woken task masks interrupts and blocks, which hands the
//             processor back to Worker inside the kernel pass of its
//             interrupt exit. Worker must end that pass with interrupts
//             enabled (a supervisor call with them masked is a HardFault),
//             and the masking task must find its own mask when it resumes;
//   svc       supervisor calls made by program code, number 0 included, go
//             to SVC_Handler and come back.
#include <cstdint>
#include <cstring>

#include "TargetIrq.h"
#include "TargetTest.h"
#include "Tovrin.h"
#include "TovrinM4.h"
#include "TovrinPort.h"

extern "C" uint8_t StackBaseISR[], StackISR[];

namespace {

constexpr int     IRQ_WAKE   = 10;  // interrupts no device of QEMU's board raises
constexpr int     IRQ_OUTER  = 11;
constexpr int     IRQ_INNER  = 12;
constexpr uint8_t PRIO_LOW   = 0x80; // NVIC priorities: smaller is more urgent
constexpr uint8_t PRIO_HIGH  = 0x40;
constexpr int     OUTER_POSTS = 7;   // before and again after the nested one
constexpr int     INNER_POSTS = 17;
constexpr int     STACK      = 1024;

SemaDescr* g_SemUrgent;   // "Urgent" waits here
SemaDescr* g_SemMasker;   // "Masker" waits here to start
SemaDescr* g_SemBack;     // and here, with interrupts masked
SemaDescr* g_SemDone;
SemaDescr* volatile g_WakeTarget;

char g_Trace[32];
int  g_TraceLen;

int  g_UrgentTokens;      // posts found besides the one that woke Urgent
bool g_NestedOnIsrStack, g_OuterOnIsrStack, g_NestedInDispatch;
bool g_WorkerUnmasked, g_MaskerMaskKept;

void Trace(char token) {
  int was = OSintCtrl(0);
  if (g_TraceLen < static_cast<int>(sizeof g_Trace) - 1) {
    g_Trace[g_TraceLen++] = token;
  }
  OSintCtrl(was);
}

bool OnIsrStack() {
  uint8_t* sp;
  __asm__ volatile("mov %0, sp" : "=r"(sp));
  return sp >= StackBaseISR && sp < StackISR;
}

void Post(SemaDescr* sem, int times) {
  for (int i = 0; i < times; ++i) {
    Tovrin(OPER_SEM_POST, sem, 0);
  }
}

void WakeHandler(void) {
  Trace('I');
  Post(g_WakeTarget, 1);
}

void InnerHandler(void) {
  Trace('B');
  g_NestedOnIsrStack = OnIsrStack();
  g_NestedInDispatch = G_OSstate[0] != 0;
  Post(g_SemUrgent, INNER_POSTS);
}

void OuterHandler(void) {
  Trace('A');
  g_OuterOnIsrStack = OnIsrStack();
  Post(g_SemUrgent, OUTER_POSTS);
  TTraise(IRQ_INNER);
  Trace('a');
  Post(g_SemUrgent, OUTER_POSTS);
}

void UrgentBody(int) {
  for (;;) {
    Tovrin(OPER_SEM_WAIT, g_SemUrgent, -1);
    Trace('U');
    while (Tovrin(OPER_SEM_WAIT, g_SemUrgent, 0) == 0) {
      ++g_UrgentTokens;
    }
  }
}

void MaskerBody(int) {
  for (;;) {
    Tovrin(OPER_SEM_WAIT, g_SemMasker, -1);
    Trace('M');
    OSintCtrl(0);
    Tovrin(OPER_SEM_WAIT, g_SemBack, -1);
    g_MaskerMaskKept = OSisrInfo() == 0;
    Trace('m');
    OSintCtrl(1);
  }
}

void ScenarioWake() {
  g_WakeTarget = g_SemUrgent;
  Trace('a');
  TTraise(IRQ_WAKE);
  Trace('b');
}

void ScenarioNesting() {
  g_UrgentTokens = 0;
  Trace('x');
  TTraise(IRQ_OUTER);
  Trace('y');
}

void ScenarioMasked() {
  g_WakeTarget = g_SemMasker;
  Trace('p');
  TTraise(IRQ_WAKE);
  g_WorkerUnmasked = OSisrInfo() == 1;
  Trace('q');
  Post(g_SemBack, 1);
  Trace('r');
}

void ScenarioSvc() {
  Trace('s');
  __asm__ volatile("svc 0" ::: "memory");
  Trace('t');
  __asm__ volatile("svc 5" ::: "memory");
  Trace('u');
}

struct Scenario {
  void (*run)(void);
  const char* expected;
  const char* what;
};
constexpr Scenario SCENARIOS[] = {
    {ScenarioWake, "aIUb", "an interrupt's post runs the more urgent task before the interrupted code"},
    {ScenarioNesting, "xABaUy", "a nested interrupt runs inside the outer handler; only the outer exit enters the kernel"},
    {ScenarioMasked, "pIMqmr", "a task that blocks with interrupts masked hands over to a task in its interrupt exit"},
    {ScenarioSvc, "s0t5u", "supervisor calls 0 and 5 from program code reach SVC_Handler and return"},
};
constexpr int SCENARIO_COUNT = sizeof SCENARIOS / sizeof SCENARIOS[0];
char g_Result[SCENARIO_COUNT][sizeof g_Trace];

void WorkerBody(int) {
  for (int i = 0; i < SCENARIO_COUNT; ++i) {
    g_TraceLen = 0;
    memset(g_Trace, 0, sizeof g_Trace);
    SCENARIOS[i].run();
    memcpy(g_Result[i], g_Trace, sizeof g_Trace);
  }
  Post(g_SemDone, 1);
}

} // namespace

extern "C" {

void IdleTask(int) {
  for (;;) {
  }
}

void TIMcallBack(void) {}

// Supervisor calls other than the interrupt exit's: trace the number.
void SvcTaken(const M4BasicFrame* frame) {
  Trace(static_cast<char>('0' + reinterpret_cast<const uint8_t*>(frame->Pc)[-2]));
}

__attribute__((naked)) void SVC_Handler(void) {
  __asm__ volatile("mov r0, sp\n\tb SvcTaken");
}

} // extern "C"

int main() {
  OSstart();
  g_SemUrgent = SEM__open(nullptr, 0);
  g_SemMasker = SEM__open(nullptr, 0);
  g_SemBack   = SEM__open(nullptr, 0);
  g_SemDone   = SEM__open(nullptr, 0);
  TTattach(IRQ_WAKE, PRIO_LOW, WakeHandler);
  TTattach(IRQ_OUTER, PRIO_LOW, OuterHandler);
  TTattach(IRQ_INNER, PRIO_HIGH, InnerHandler);
  TSKcreate("Urgent", 1, STACK, UrgentBody, 1);
  TSKcreate("Masker", 2, STACK, MaskerBody, 1);
  TSKcreate("Worker", 3, STACK, WorkerBody, 1);
  Tovrin(OPER_SEM_WAIT, g_SemDone, -1);

  for (int i = 0; i < SCENARIO_COUNT; ++i) {
    if (strcmp(g_Result[i], SCENARIOS[i].expected) != 0) {
      TTprintf("  trace \"%s\", expected \"%s\"\n", g_Result[i], SCENARIOS[i].expected);
    }
    TTcheck(strcmp(g_Result[i], SCENARIOS[i].expected) == 0, SCENARIOS[i].what);
  }
  TTcheck(g_OuterOnIsrStack && g_NestedOnIsrStack, "outer and nested handlers run on the interrupt stack");
  TTcheck(g_NestedInDispatch, "the nested handler sees a dispatch in progress");
  TTcheck(g_UrgentTokens == 2 * OUTER_POSTS + INNER_POSTS - 1,
          "all 31 requests queued by the two handlers are carried out");
  TTcheck(g_WorkerUnmasked, "the task resumed through its interrupt exit has interrupts enabled");
  TTcheck(g_MaskerMaskKept, "the task that blocked with interrupts masked resumes masked");
  TTdone();
}
