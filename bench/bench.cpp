// Kernel benchmark: operations counted in a fixed interval of virtual time.
//
// Each test is a loop that adds one to a counter per completed operation.
// The start-up task sets the test up, arms SysTick for one interval and
// blocks; SysTick's handler (not the kernel tick: no tick runs during a test)
// takes a snapshot of the counters and ends the test. The workers then park
// themselves, the idle task sees everyone parked and wakes the start-up task,
// which prints the snapshot:
//   bench <test> <operations> <SysTick clocks of the interval>
// tools/bench turns those lines into instructions per operation (under QEMU
// with -icount shift=0 one guest instruction is one nanosecond).
//
// Built with BENCH_CHECK the image runs every test for a short interval and
// checks that each counter advanced and that the cooperative counters stay
// within one of each other; it asserts no timing.
//
// Five worker tasks serve every test. A worker runs the body of the test in
// progress (g_Live) and parks itself when it ends; a worker parked inside a
// body by the test itself leaves that body when resumed for a later test.
// Configurations A and C give the workers each test's priorities with
// OPER_PRIO_SET; configuration B has no priority change, so there a worker is
// made for each priority it is needed at.
#include <cstdint>

#include "TargetIrq.h"
#include "TargetTest.h"
#include "Tovrin.h"
#if OS_CONFIG_A
#include "TaskRecord.h"
#endif
#include "stm32f4_regs.h"

namespace {

#ifdef BENCH_CHECK
constexpr uint32_t INTERVAL = 168000;  // SysTick clocks (1 ms at 168 MHz)
#else
constexpr uint32_t INTERVAL = 8400000; // 50 ms
#endif

constexpr int WORKERS   = 5;
constexpr int STACK     = 1024;
constexpr int IRQ_POST  = 10; // device interrupts no device of QEMU's board raises
constexpr int IRQ_WAKE  = 11;
constexpr int MBX_SIZE  = 4;
constexpr int COOP_PRIO = 2;
constexpr uint8_t IRQ_PRIO = 0x80; // NVIC priority of both interrupts

#if OS_CONFIG_B
// Levels 0 to 3: the idle level would never give the processor away.
constexpr int PREEMPT_TASKS = 4;
#define PREEMPT_PRIOS {3, 2, 1, 0}
#else
constexpr int PREEMPT_TASKS = 5;
#define PREEMPT_PRIOS {5, 4, 3, 2, 1}
#endif

volatile int      g_Live;          // test in progress, 0 when its interval ended
volatile uint32_t g_Count[WORKERS];
uint32_t          g_Snap[WORKERS];
volatile int      g_IdleWake;      // the interval ended: idle wakes the start-up task
TaskDescr*        g_Task[WORKERS]; // the workers of the test in progress
SemaDescr*        g_SemIdle;       // the start-up task waits here during a test
SemaDescr*        g_SemIsr;        // posted by the interrupt handlers
SemaDescr*        g_SemSync;
MboxDescr*        g_Mbx;

void PostHandler(void) { Tovrin(OPER_SEM_POST, g_SemIsr, 0); }
void WakeHandler(void) { Tovrin(OPER_TSK_RESUME, g_Task[1], 0); }

void IntervalEnd(void) {
  SysTick->CTRL = 0;
  for (int i = 0; i < WORKERS; ++i) g_Snap[i] = g_Count[i];
  g_Live     = 0;
  g_IdleWake = 1;
}

// The test bodies. Each runs while its test is live.

#if OS_PRIO_CHANGE
// Five tasks of one priority; each gives the processor to the next by setting
// its own priority again, which moves it to the tail of its level.
void CoopYield(int t, int me, TaskDescr* self) {
  while (g_Live == t) {
    g_Count[me] = g_Count[me] + 1;
    Tovrin(OPER_PRIO_SET, self, COOP_PRIO);
  }
}
#endif

// Five tasks of one priority in a ring: each resumes the next and suspends
// itself.
void CoopRing(int t, int me, TaskDescr* self) {
  TaskDescr* next = g_Task[(me + 1) % WORKERS];
  while (g_Live == t) {
    g_Count[me] = g_Count[me] + 1;
    Tovrin(OPER_TSK_RESUME, next, 0);
    Tovrin(OPER_TSK_SUSPEND, self, -1);
  }
}

// PREEMPT_TASKS workers: worker 0 is the least urgent; each resumes the next
// more urgent one, which preempts it; all but worker 0 then suspend
// themselves.
void Preempt(int t, int me, TaskDescr* self) {
  TaskDescr* next = me + 1 < PREEMPT_TASKS ? g_Task[me + 1] : nullptr;
  while (g_Live == t) {
    if (next) Tovrin(OPER_TSK_RESUME, next, 0);
    g_Count[me] = g_Count[me] + 1;
    if (me) Tovrin(OPER_TSK_SUSPEND, self, -1);
  }
}

// The handler called in-line, then the task takes what the handler gave.
// Around the call G_OSstate[0] is set as the port's dispatcher sets it while
// a handler runs (the interrupt/kernel hand-shake, see kernel/TovrinPort.h),
// so the handler's kernel call takes the interrupt-level path.
void IsrInline(int t, int me, TaskDescr*) {
  while (g_Live == t) {
    G_OSstate[0] = 1;
    PostHandler();
    G_OSstate[0] = 0;
    Tovrin(OPER_SEM_WAIT, g_SemIsr, -1);
    g_Count[me] = g_Count[me] + 1;
  }
}

// The same through a real interrupt: the interrupt exit enters the kernel.
void IsrReal(int t, int me, TaskDescr*) {
  while (g_Live == t) {
    TTraise(IRQ_POST);
    Tovrin(OPER_SEM_WAIT, g_SemIsr, -1);
    g_Count[me] = g_Count[me] + 1;
  }
}

// Worker 0 raises the interrupt; its handler resumes the more urgent
// worker 1, which counts and suspends itself.
void IsrPreempt(int t, int me, TaskDescr* self) {
  while (g_Live == t) {
    if (me == 0) {
      TTraise(IRQ_WAKE);
    } else {
      g_Count[me] = g_Count[me] + 1;
      Tovrin(OPER_TSK_SUSPEND, self, -1);
    }
  }
}

// A 16-byte message: four words in, four words out, never blocking; written
// out, as the peers' test sends one message per iteration without a loop.
void Message(int t, int me, TaskDescr*) {
  MbxWord w = 0;
  while (g_Live == t) {
    MBXput(g_Mbx, w, 0);
    MBXput(g_Mbx, w + 1, 0);
    MBXput(g_Mbx, w + 2, 0);
    MBXput(g_Mbx, w + 3, 0);
    MBXget(g_Mbx, &w, 0);
    MBXget(g_Mbx, &w, 0);
    MBXget(g_Mbx, &w, 0);
    MBXget(g_Mbx, &w, 0);
    g_Count[me] = g_Count[me] + 1;
  }
}

void Sync(int t, int me, TaskDescr*) {
  while (g_Live == t) {
    Tovrin(OPER_SEM_WAIT, g_SemSync, -1);
    Tovrin(OPER_SEM_POST, g_SemSync, 0);
    g_Count[me] = g_Count[me] + 1;
  }
}

void Basic(int t, int me, TaskDescr*) {
  while (g_Live == t) g_Count[me] = g_Count[me] + 1;
}

struct Test {
  const char* key;
  void (*body)(int t, int me, TaskDescr* self);
  int  tasks;
  int  prio[WORKERS];
  int  counted; // the last `counted` workers count operations
  bool even;    // the counters stay within one of each other
};

constexpr int C5 = COOP_PRIO;
const Test TESTS[] = {
    {"none", nullptr, 0, {}, 0, false}, // g_Live 0: no test
#if OS_PRIO_CHANGE
    {"coop-yield", CoopYield, 5, {C5, C5, C5, C5, C5}, 5, true},
#endif
    {"coop-ring", CoopRing, 5, {C5, C5, C5, C5, C5}, 5, true},
    {"preempt", Preempt, PREEMPT_TASKS, PREEMPT_PRIOS, PREEMPT_TASKS, false},
    {"isr-inline", IsrInline, 1, {2}, 1, false},
    {"isr-real", IsrReal, 1, {2}, 1, false},
    {"isr-preempt", IsrPreempt, 2, {3, 1}, 1, false},
    {"mbox16", Message, 1, {2}, 1, false},
    {"sync", Sync, 1, {2}, 1, false},
    {"basic", Basic, 1, {2}, 1, false},
};
constexpr int TEST_COUNT = sizeof TESTS / sizeof TESTS[0];

void WorkerBody(int) {
  TaskDescr* self = G_OStaskNow;
  int me = static_cast<int>(self->StartArg);
  int done = 0;
  for (;;) {
    int t = g_Live;
    if (t == 0 || t == done) {
      Tovrin(OPER_TSK_SUSPEND, self, -1);
      continue;
    }
    done = t;
    TESTS[t].body(t, me, self);
  }
}

#if OS_CONFIG_A
// No TSKcreate in this configuration: records built as the CMSIS-RTOS layer
// builds them, but with an own stack so the guard word is tested.
TaskDescr g_Workers[WORKERS];
uint64_t  g_Stacks[WORKERS][STACK / 8];
SemaDescr g_Semas[3];
MboxDescr g_MbxRec;
MbxWord   g_MbxBuf[MBX_SIZE + 1];

TaskDescr* MakeTask(int me, int prio) {
  return TaskRecordInit(&g_Workers[me], "Worker", prio, reinterpret_cast<uint32_t*>(g_Stacks[me]), STACK,
                        WorkerBody);
}

void MakeObjects() {
  g_SemIdle = &g_Semas[0];
  g_SemIsr  = &g_Semas[1];
  g_SemSync = &g_Semas[2];
  g_MbxRec.MbxSema.SemaName = "bench";
  g_MbxRec.MbxBuf    = g_MbxBuf;
  g_MbxRec.MbxName   = "bench";
  g_MbxRec.MbxSize   = MBX_SIZE;
  g_MbxRec.MbxWrtIdx = MBX_SIZE;
  g_Mbx = &g_MbxRec;
}
#else
TaskDescr* MakeTask(int, int prio) {
  return TSKcreate("Worker", prio, STACK, WorkerBody, 0);
}

void MakeObjects() {
  g_SemIdle = SEM__open(nullptr, 0);
  g_SemIsr  = SEM__open(nullptr, 0);
  g_SemSync = SEM__open(nullptr, 0);
  g_Mbx     = MBX__open(nullptr, MBX_SIZE);
}
#endif

// The worker with index me at priority prio, made when first needed; its
// start argument is its index.
TaskDescr* Worker(int me, int prio) {
#if OS_PRIO_CHANGE
  static TaskDescr* made[WORKERS];
  TaskDescr*& t = made[me];
#else
  static TaskDescr* made[OS_PRIO_IDLE][WORKERS];
  TaskDescr*& t = made[prio][me];
#endif
  if (t == nullptr) {
    t = MakeTask(me, prio);
    t->StartArg = me;
  }
#if OS_PRIO_CHANGE
  if (t->Prio != prio) Tovrin(OPER_PRIO_SET, t, prio);
#endif
  return t;
}

void Drain(SemaDescr* s) {
  while (Tovrin(OPER_SEM_WAIT, s, 0) == 0) {
  }
}

void Run(int t) {
  const Test& test = TESTS[t];
  for (int i = 0; i < WORKERS; ++i) g_Count[i] = g_Snap[i] = 0;
  for (int i = 0; i < test.tasks; ++i) g_Task[i] = Worker(i, test.prio[i]);
  Drain(g_SemIsr);
  Drain(g_SemSync);
  Tovrin(OPER_SEM_POST, g_SemSync, 0);
  g_Live = t;
  for (int i = 0; i < test.tasks; ++i) Tovrin(OPER_TSK_RESUME, g_Task[i], 0);
  TTstartTick(INTERVAL, IntervalEnd);
  Tovrin(OPER_SEM_WAIT, g_SemIdle, -1);
}

} // namespace

extern "C" {

// Runs only when every worker is parked (or blocked); after an interval it
// hands back to the start-up task.
void IdleTask(int) {
  for (;;) {
    if (g_IdleWake) {
      g_IdleWake = 0;
      Tovrin(OPER_SEM_POST, g_SemIdle, 0);
    }
  }
}

void TIMcallBack(void) {}

} // extern "C"

int main() {
  OSstart();
  Tovrin(OPER_PRIO_SET, G_OStaskNow, 0); // configuration A starts it at 3
  MakeObjects();
  TTattach(IRQ_POST, IRQ_PRIO, PostHandler);
  TTattach(IRQ_WAKE, IRQ_PRIO, WakeHandler);

  for (int t = 1; t < TEST_COUNT; ++t) {
    Run(t);
    const Test& test = TESTS[t];
    uint32_t ops = 0;
    for (int i = 0; i < WORKERS; ++i) ops += g_Snap[i];
#ifdef BENCH_CHECK
    bool advanced = true;
    for (int i = test.tasks - test.counted; i < test.tasks; ++i) advanced = advanced && g_Snap[i] > 0;
    TTprintf("%s: %lu operations\n", test.key, static_cast<unsigned long>(ops));
    TTcheck(advanced, "every counting task advanced");
    if (test.even) {
      uint32_t lo = g_Snap[0], hi = g_Snap[0];
      for (int i = 1; i < test.tasks; ++i) {
        if (g_Snap[i] < lo) lo = g_Snap[i];
        if (g_Snap[i] > hi) hi = g_Snap[i];
      }
      TTcheck(hi - lo <= 1, "the cooperative counters stay within one of each other");
    }
#else
    TTprintf("bench %s %lu %lu %d\n", test.key, static_cast<unsigned long>(ops),
             static_cast<unsigned long>(INTERVAL), test.tasks);
#endif
  }
#ifdef BENCH_CHECK
  TTdone();
#else
  TTexit(0);
#endif
}
