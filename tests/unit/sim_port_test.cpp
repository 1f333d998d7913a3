// Host port tests against a stand-in of the kernel: hand-made task records,
// and a Tovrin and TSKstart that only record what the port makes them do, so
// that every decision of the port shows by itself. Each test runs in a
// process of its own (kernel_test_main.cpp): the port starts once.
#include "TovrinSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

// ---- The stand-in kernel -------------------------------------------------------

extern "C" {
TaskDescr*   G_OStaskNow;
volatile int G_OSstate[5];
void (*G_OSisrTbl[OS_ISR_ENTRIES])(void);
}

namespace {

// Events as one character each, appended from tasks and handlers alike.
char             g_Log[256];
std::atomic<int> g_LogLen;

void Note(char event) {
  int at = g_LogLen.fetch_add(1);
  if (at < int(sizeof g_Log)) g_Log[at] = event;
}

std::string Log() {
  return std::string(g_Log, std::min<size_t>(g_LogLen.load(), sizeof g_Log));
}

// What the stand-in Tovrin saw at each call.
struct PassRecord {
  int        Oper;
  void*      Obj;
  int        Arg;
  int        State[5];
  int        Enabled;
  TaskDescr* Task;
};
PassRecord       g_Passes[16];
std::atomic<int> g_PassCount;
void (*g_PassHook)(); // runs inside the pass, at task level

TaskDescr g_AE; // "A&E", the test body

} // namespace

extern "C" int Tovrin(int oper, void* obj, int arg) {
  int n = g_PassCount.fetch_add(1);
  if (n < int(std::size(g_Passes))) {
    PassRecord& pass = g_Passes[n];
    pass = {oper, obj, arg, {}, OSisrInfo(), G_OStaskNow};
    for (int i = 0; i < 5; ++i) pass.State[i] = G_OSstate[i];
  }
  Note('P');
  if (g_PassHook != nullptr) g_PassHook();
  G_OSstate[2] = 0; // as the kernel at the end of a call
  G_OSstate[3] = 0;
  return 0;
}

extern "C" [[noreturn]] void TSKstart(TaskFunc fn) {
  G_OSstate[2] = 0; // as the kernel: the pass that switched here ends in its own task
  fn(0);
  fprintf(stderr, "a test task returned\n");
  abort();
}

namespace {

// What OSstart does for the port.
void StartPort() {
  for (auto& isr : G_OSisrTbl) isr = OSinvalidISR;
  G_OSstate[1] = 1;
  ASSERT_EQ(OSstack(nullptr, 0, nullptr), nullptr);
  G_OStaskNow = &g_AE;
}

constexpr int IRQ = SIM_EXC_IRQ0;

void SetIsr(int exc, void (*isr)()) {
  G_OSisrTbl[exc - SIM_EXC_SYSTICK] = isr;
}

// A task of its own with a stack area of the size a small target task has.
struct TestTask {
  TaskDescr Task;
  alignas(8) uint32_t Area[64];
};
TestTask g_Tasks[3];

TaskDescr* MakeTask(int index, TaskFunc fn) {
  TestTask& t = g_Tasks[index];
  for (uint32_t& word : t.Area) word = OS_STACK_FILL;
  t.Task.StartArg = index;
  t.Task.StackPtr = OSstack(t.Area, sizeof t.Area, fn);
  return &t.Task;
}

// Stack bytes in use, counted as the kernel's stack check counts them.
int BytesUsed(const uint32_t* area, size_t words) {
  size_t fill = 0;
  while (fill < words && area[fill] == OS_STACK_FILL) ++fill;
  return int((words - fill) * 4);
}

// A switch as the kernel's pass makes it: kernel busy around OScontext.
void SwitchTo(TaskDescr* next) {
  G_OSstate[2] = 1;
  OScontext(next);
  G_OSstate[2] = 0;
}

// A handler that makes a kernel request, as far as the port can tell.
void Queue() {
  G_OSstate[1] = 0;
}

std::atomic<bool> g_Go;
volatile int      g_Flag;

// Raises exc from another host thread once the test body says go.
std::thread RaiseFromThread(int exc) {
  g_Go = false;
  return std::thread([exc] {
    while (!g_Go) std::this_thread::yield();
    SIMirqRaise(exc);
  });
}

// ---- The first frame -----------------------------------------------------------

TEST(SimPortFrame, SizeZeroReturnsBaseAndWritesNothing) {
  alignas(8) uint32_t area[32];
  for (uint32_t& word : area) word = OS_STACK_FILL;
  EXPECT_EQ(OSstack(area, 0, nullptr), area);
  EXPECT_EQ(BytesUsed(area, 32), 0);
}

TEST(SimPortFrame, FrameTakesTheTopBytesAndCountsAsUsed) {
  StartPort();
  for (size_t words : {28u, 29u * 2, 256u}) {
    SCOPED_TRACE(words);
    auto* area = static_cast<uint32_t*>(aligned_alloc(8, words * 4));
    for (size_t i = 0; i < words; ++i) area[i] = OS_STACK_FILL;
    void* sp = OSstack(area, int(words * 4), [](int) {});
    EXPECT_EQ(sp, reinterpret_cast<char*>(area) + words * 4 - OS_FIRST_FRAME);
    EXPECT_EQ(BytesUsed(area, words), OS_FIRST_FRAME);
    free(area);
  }
}

// ---- Switching -------------------------------------------------------------------

constexpr int ROUNDS = 2000;

struct Mirror {
  uint64_t Acc;
  double   X;
};
Mirror           g_Mirror[3];
int              g_LastRan = -1; // -1: "A&E"
std::atomic<int> g_Faults;
std::atomic<int> g_Ticks;
int              g_RoundsWanted;
int              g_PassesWanted;
int              g_WorkPerRound;
volatile int     g_Sink;

// Three tasks in a ring 0, 1, 2, 0, ... until task 2 has done its rounds and
// enough interrupt exits have entered the kernel, then back to "A&E". Between
// two switches each task works a while at task level. Each task checks
// after every switch that its locals, the running task and its own rounding
// mode survived, and that the task before it ran last.
void RingTask(int) {
  TaskDescr* self = G_OStaskNow;
  int        me   = int(self->StartArg);
  uint64_t   acc  = 0x9E3779B97F4A7C15u * (me + 1);
  double     x    = me + 0.25;
  char       pad[48];
  memset(pad, 'a' + me, sizeof pad);
  int rounding = me == 1 ? FE_DOWNWARD : FE_TONEAREST;
  if (fegetround() != FE_TONEAREST) ++g_Faults; // the start-up mode, not the creator's
  fesetround(rounding);

  for (int round = 0;; ++round) {
    if (g_LastRan != (me == 0 ? (round == 0 ? -1 : 2) : me - 1)) ++g_Faults;
    g_LastRan = me;
    acc = acc * 6364136223846793005u + 1442695040888963407u;
    x   = x * 1.0000001 + 1.0;
    g_Mirror[me] = {acc, x};
    for (int work = 0; work < g_WorkPerRound; ++work) g_Sink = work;

    bool done = me == 2 && round + 1 >= g_RoundsWanted && g_PassCount >= g_PassesWanted;
    SwitchTo(done ? &g_AE : &g_Tasks[(me + 1) % 3].Task);

    if (G_OStaskNow != self || acc != g_Mirror[me].Acc || x != g_Mirror[me].X) ++g_Faults;
    if (fegetround() != rounding) ++g_Faults;
    for (char c : pad) g_Faults += c != 'a' + me;
  }
}

void RunRing() {
  fesetround(FE_UPWARD); // new tasks must not inherit it
  TaskDescr* first = MakeTask(0, RingTask);
  MakeTask(1, RingTask);
  MakeTask(2, RingTask);
  SwitchTo(first);
  EXPECT_EQ(G_OStaskNow, &g_AE);
  EXPECT_EQ(fegetround(), FE_UPWARD);
  fesetround(FE_TONEAREST);
  EXPECT_EQ(g_LastRan, 2);
  EXPECT_EQ(g_Faults, 0);
  for (TestTask& t : g_Tasks) EXPECT_EQ(BytesUsed(t.Area, 64), OS_FIRST_FRAME) << "the area is never run on";
}

TEST(SimPortSwitch, ThreeTasksKeepTheirStateAndOrder) {
  StartPort();
  g_RoundsWanted = ROUNDS;
  RunRing();
}

// The same ring while a fast real clock interrupts anywhere, switches included,
// and every tick makes a request, so that its exit enters the (stand-in)
// kernel whenever no task-level call runs.
void CountTickAndQueue() {
  ++g_Ticks;
  Queue();
}
void CheckPassState() {
  if (G_OSstate[0] != 0 || G_OSstate[2] != 1 || !OSisrInfo()) ++g_Faults;
}

TEST(SimPortSwitch, RingSurvivesTicksAtAnyPoint) {
  StartPort();
  SetIsr(SIM_EXC_SYSTICK, CountTickAndQueue);
  g_PassHook     = CheckPassState;
  g_RoundsWanted = ROUNDS;
  g_PassesWanted = 200;
  g_WorkPerRound = 20000;
  SIMclockStart(20000);
  RunRing();
  OSintCtrl(0);
  EXPECT_GE(g_PassCount, 200);
}

// ---- The interrupt mask --------------------------------------------------------------

TEST(SimPortMask, UsualPairNests) {
  StartPort();
  EXPECT_EQ(OSisrInfo(), 1);
  int outer = OSintCtrl(0);
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(OSisrInfo(), 0);
  int inner = OSintCtrl(0);
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(OSintCtrl(inner), 0);
  EXPECT_EQ(OSisrInfo(), 0) << "the inner pair must leave interrupts masked";
  EXPECT_EQ(OSintCtrl(outer), 0);
  EXPECT_EQ(OSisrInfo(), 1);
  EXPECT_EQ(OSintCtrl(1), 1);
  EXPECT_EQ(OSisrInfo(), 1);
}

struct IsrView {
  TaskDescr* Task;
  int        State0;
  int        Enabled;
};
IsrView g_Seen;

void NoteAndLook() {
  Note('I');
  g_Seen = {G_OStaskNow, G_OSstate[0], OSisrInfo()};
}

TEST(SimPortMask, WhatArrivesMaskedIsTakenOnceAtUnmask) {
  StartPort();
  SetIsr(IRQ, NoteAndLook);
  struct Row {
    bool fromThread;
    int  raises;
  };
  for (Row row : {Row{false, 1}, Row{false, 2}, Row{true, 1}, Row{true, 2}}) {
    SCOPED_TRACE(row.fromThread ? "raised by another thread" : "raised by the kernel thread");
    g_LogLen = 0;
    int was = OSintCtrl(0);
    for (int i = 0; i < row.raises; ++i) {
      if (row.fromThread) {
        // When the join returns, the signal has been handled: it was sent
        // before the thread ended, and reaches this thread on its way back
        // from the wait.
        std::thread raiser = RaiseFromThread(IRQ);
        g_Go = true;
        raiser.join();
      } else {
        SIMirqRaise(IRQ);
      }
    }
    EXPECT_EQ(Log(), "");
    OSintCtrl(was);
    EXPECT_EQ(Log(), "I");
    EXPECT_EQ(g_Seen.Task, &g_AE);
    EXPECT_EQ(g_Seen.State0, IRQ);
    EXPECT_EQ(g_Seen.Enabled, 1) << "handlers run with interrupts enabled";
    EXPECT_EQ(G_OSstate[0], 0);
  }
}

// The mask belongs to the task: a switch gives each task its own back.
void MaskedArrival(int) {
  EXPECT_EQ(OSisrInfo(), 1) << "a new task starts with interrupts enabled";
  OSintCtrl(0);
  SIMirqRaise(IRQ);
  EXPECT_EQ(Log(), "");
  SwitchTo(&g_AE);
  EXPECT_EQ(OSisrInfo(), 0) << "switched back in with its own mask";
  OSintCtrl(1);
  SwitchTo(&g_AE);
}

TEST(SimPortMask, EachTaskKeepsItsOwnMask) {
  StartPort();
  SetIsr(IRQ, NoteAndLook);
  TaskDescr* task = MakeTask(0, MaskedArrival);
  OSintCtrl(0);
  SwitchTo(task);
  EXPECT_EQ(OSisrInfo(), 0) << "A&E switched out masked and comes back masked";
  EXPECT_EQ(Log(), "") << "nobody has unmasked yet";
  OSintCtrl(1);
  EXPECT_EQ(Log(), "I");
  EXPECT_EQ(g_Seen.Task, &g_AE);
  SwitchTo(task);
  EXPECT_EQ(OSisrInfo(), 1) << "A&E comes back with its own mask, enabled";
}

// ---- Preemption and nesting ----------------------------------------------------------

void SetFlagAndErrno() {
  errno = EIO;
  g_Flag = 1;
}

TEST(SimPortPreempt, InterruptFromAnotherThreadPreemptsABusyTask) {
  StartPort();
  SetIsr(IRQ, SetFlagAndErrno);
  std::thread raiser = RaiseFromThread(IRQ);
  errno = EDOM;
  g_Go  = true;
  while (!g_Flag) {
  }
  EXPECT_EQ(errno, EDOM) << "an interrupt must leave the task's errno alone";
  raiser.join();
}

void CountTick() {
  ++g_Ticks;
}

TEST(SimPortPreempt, RealClockPreemptsABusyTask) {
  StartPort();
  SetIsr(SIM_EXC_SYSTICK, CountTick);
  SIMclockStart(1000);
  while (g_Ticks < 3) {
  }
  OSintCtrl(0);
}

// Outer handler raises the inner exception on the kernel thread.
struct NestRow {
  int         outerPrio;
  int         innerPrio;
  const char* log;
};
int g_InnerExc;
int g_State0InInner, g_State0AfterInner;

void OuterIsr() {
  Note('(');
  SIMirqRaise(g_InnerExc);
  g_State0AfterInner = G_OSstate[0];
  Note(')');
}
void InnerIsr() {
  g_State0InInner = G_OSstate[0];
  Note('i');
}

TEST(SimPortPreempt, OnlyAMoreUrgentExceptionNests) {
  StartPort();
  const int outer = IRQ + 1;
  g_InnerExc      = IRQ + 2;
  SetIsr(outer, OuterIsr);
  SetIsr(g_InnerExc, InnerIsr);
  for (NestRow row : {NestRow{200, 100, "(i)"}, NestRow{100, 100, "()i"}, NestRow{100, 200, "()i"},
                      NestRow{0, 255, "()i"}}) {
    SCOPED_TRACE(std::to_string(row.outerPrio) + " raises " + std::to_string(row.innerPrio));
    g_LogLen = 0;
    SIMirqPriority(outer, row.outerPrio);
    SIMirqPriority(g_InnerExc, row.innerPrio);
    SIMirqRaise(outer);
    EXPECT_EQ(Log(), row.log);
    EXPECT_EQ(g_State0InInner, g_InnerExc);
    EXPECT_EQ(g_State0AfterInner, outer);
    EXPECT_EQ(G_OSstate[0], 0);
  }
}

template <char Event>
void NoteIsr() {
  Note(Event);
}

TEST(SimPortPreempt, PendingOnesGoMostUrgentFirstTiesByNumber) {
  StartPort();
  struct {
    int  exc;
    int  prio;
    void (*isr)();
  } pending[] = {{IRQ + 4, 100, NoteIsr<'c'>}, {IRQ + 2, 100, NoteIsr<'b'>},
                 {IRQ + 14, 50, NoteIsr<'a'>}, {SIM_EXC_SYSTICK, 255, NoteIsr<'d'>}};
  OSintCtrl(0);
  for (auto& p : pending) {
    SIMirqPriority(p.exc, p.prio);
    SetIsr(p.exc, p.isr);
    SIMirqRaise(p.exc);
  }
  OSintCtrl(1);
  EXPECT_EQ(Log(), "abcd");
}

// A running handler is preempted by a more urgent one raised elsewhere.
void SpinUntilFlag() {
  Note('(');
  g_Go = true;
  while (!g_Flag) {
  }
  Note(')');
}
void SetFlag() {
  Note('i');
  g_Flag = 1;
}

TEST(SimPortPreempt, MoreUrgentInterruptPreemptsABusyHandler) {
  StartPort();
  SIMirqPriority(IRQ, 200);
  SIMirqPriority(IRQ + 1, 100);
  SetIsr(IRQ, SpinUntilFlag);
  SetIsr(IRQ + 1, SetFlag);
  std::thread raiser = RaiseFromThread(IRQ + 1);
  SIMirqRaise(IRQ);
  raiser.join();
  EXPECT_EQ(Log(), "(i)");
}

// ---- The interrupt exit ----------------------------------------------------------------

struct ExitRow {
  int  before[5]; // [1] to [4]; [0] is the port's
  bool queues;    // the handler makes a kernel request
  bool pass;      // the exit enters the kernel
  int  after[5];
};

bool g_Queues;
void MaybeQueue() {
  if (g_Queues) Queue();
}

TEST(SimPortExit, ProtocolDecisions) {
  StartPort();
  SetIsr(IRQ, MaybeQueue);
  const ExitRow rows[] = {
      {{0, 1, 0, 0, 0}, false, false, {0, 1, 0, 0, 0}}, // nothing queued
      {{0, 1, 0, 0, 0}, true, true, {0, 1, 0, 0, 0}},   // kernel idle: pass on the interrupted task
      {{0, 0, 0, 0, 0}, false, true, {0, 1, 0, 0, 0}},  // a request nobody took note of yet
      {{0, 1, 1, 0, 0}, true, false, {0, 1, 1, 0, 0}},  // a call runs its first pass
      {{0, 1, 1, 1, 0}, true, false, {0, 1, 1, 1, 1}},  // a call finishing starts over
      {{0, 1, 0, 1, 0}, true, false, {0, 1, 0, 1, 1}},  // a call between clearing [2] and [3]
      {{0, 1, 0, 0, 1}, true, false, {0, 1, 0, 0, 1}},  // a restart is already asked for
      {{0, 0, 1, 0, 0}, false, false, {0, 1, 1, 0, 0}},
  };
  for (const ExitRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "before [1..4] " << row.before[1] << row.before[2] << row.before[3]
                                    << row.before[4] << (row.queues ? ", queues" : ""));
    for (int i = 1; i < 5; ++i) G_OSstate[i] = row.before[i];
    g_Queues    = row.queues;
    g_PassCount = 0;
    SIMirqRaise(IRQ);
    ASSERT_EQ(g_PassCount, row.pass ? 1 : 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(G_OSstate[i], row.after[i]) << "G_OSstate[" << i << "]";
    if (row.pass) {
      const PassRecord& pass = g_Passes[0];
      EXPECT_EQ(pass.Oper, 0);
      EXPECT_EQ(pass.Obj, nullptr);
      EXPECT_EQ(pass.Arg, 0);
      EXPECT_EQ(pass.State[0], 0) << "the pass runs at task level";
      EXPECT_EQ(pass.State[1], 1);
      EXPECT_EQ(pass.State[2], 1) << "the kernel counts as busy";
      EXPECT_EQ(pass.Enabled, 1);
      EXPECT_EQ(pass.Task, &g_AE);
    }
  }
}

TEST(SimPortExit, NestedRequestEntersTheKernelAtTheOutermostExit) {
  StartPort();
  const int outer = IRQ + 1;
  g_InnerExc      = IRQ + 2;
  SIMirqPriority(outer, 200);
  SIMirqPriority(g_InnerExc, 100);
  SetIsr(outer, OuterIsr);
  SetIsr(g_InnerExc, [] {
    Note('i');
    Queue();
  });
  SIMirqRaise(outer);
  EXPECT_EQ(Log(), "(i)P");
}

TEST(SimPortExit, RequestDuringTheExitPassStartsNoSecondPass) {
  StartPort();
  SetIsr(IRQ, [] {
    Note('I');
    Queue();
  });
  g_PassHook = [] {
    g_PassHook = nullptr;
    SIMirqRaise(IRQ);
  };
  SIMirqRaise(IRQ);
  EXPECT_EQ(Log(), "IPI");
  EXPECT_EQ(G_OSstate[1], 1);
}

// The exit pass switches away from the busy task it interrupted; when the
// task is switched back in, it goes on where it was.
void PreemptingTask(int) {
  Note('B');
  EXPECT_EQ(OSisrInfo(), 1);
  errno = EPERM;
  g_Flag = 1;
  SwitchTo(&g_AE);
}

TEST(SimPortExit, ExitPassSwitchesAwayFromTheInterruptedTask) {
  StartPort();
  SetIsr(IRQ, [] {
    Note('I');
    Queue();
  });
  MakeTask(0, PreemptingTask);
  g_PassHook = [] { SwitchTo(&g_Tasks[0].Task); };
  std::thread raiser = RaiseFromThread(IRQ);
  volatile uint64_t spins = 0;
  uint64_t mirror = 0;
  errno = EDOM;
  g_Go = true;
  while (!g_Flag) {
    spins = spins + 1;
    ++mirror;
  }
  Note('A');
  raiser.join();
  EXPECT_EQ(Log(), "IPBA");
  EXPECT_EQ(uint64_t(spins), mirror) << "the interrupted task's registers and stack survived";
  EXPECT_EQ(errno, EDOM) << "the task keeps its errno across the tasks run meanwhile";
  EXPECT_EQ(g_Passes[0].Task, &g_AE) << "the pass runs in the interrupted task";
  EXPECT_EQ(G_OStaskNow, &g_AE);
}

// ---- Virtual time and waiting ---------------------------------------------------------

TEST(SimPortClock, VirtualTicksAreTakenInTheCallWithTheirExit) {
  StartPort();
  SetIsr(SIM_EXC_SYSTICK, [] {
    Note('T');
    Queue();
  });
  SIMtickAdvance(1);
  EXPECT_EQ(Log(), "TP");
  SIMtickAdvance(3);
  EXPECT_EQ(Log(), "TPTPTPTP");
  EXPECT_EQ(g_Passes[3].Task, &g_AE);
}

TEST(SimPortClock, VirtualTicksFromAnotherThreadAreNeverMerged) {
  StartPort();
  SetIsr(SIM_EXC_SYSTICK, CountTick);
  std::thread driver([] { SIMtickAdvance(50); });
  driver.join();
  EXPECT_EQ(g_Ticks, 50);
}

TEST(SimPortClock, WaitForInterruptReturnsOnceOneWasTaken) {
  StartPort();
  SetIsr(IRQ, SetFlag);
  std::thread raiser = RaiseFromThread(IRQ);
  g_Go = true;
  while (!g_Flag) SIMwaitForInterrupt();
  raiser.join();
  EXPECT_EQ(Log(), "i");
}

TEST(SimPortClock, WaitForInterruptWithInterruptsMaskedWakesWithoutTaking) {
  StartPort();
  SetIsr(IRQ, SetFlag);
  OSintCtrl(0);
  SIMirqRaise(IRQ);
  SIMwaitForInterrupt();
  EXPECT_EQ(Log(), "");
  OSintCtrl(1);
  EXPECT_EQ(Log(), "i");
}

// ---- Stops -------------------------------------------------------------------------------

TEST(SimPortStop, FatalStopPrintsOneLineAndExitsWithItsStatus) {
  const struct {
    int         why;
    const char* line;
  } rows[] = {
      {OS_FATAL_GUARD, "stack guard word overwritten"}, {OS_FATAL_QUEUE, "interrupt request queue full"},
      {OS_FATAL_POOL, "kernel pool exhausted"},         {OS_FATAL_HEAP, "heap exhausted"},
      {OS_FATAL_ARG, "invalid creation arguments"},     {OS_FATAL_NET_FULL, "lwIP layer table full"},
      {OS_FATAL_NET_STACK, "lwIP thread stack too large"}, {OS_FATAL_NET_ASSERT, "lwIP assertion failed"},
      {99, "unknown reason"},
  };
  for (const auto& row : rows) {
    std::string expected = std::string("^Tovrin fatal stop: ") + row.line + "\n$";
    EXPECT_EXIT(OSfatal(row.why), testing::ExitedWithCode(OS_FATAL_EXIT), expected);
  }
}

TEST(SimPortStop, MisuseStopsWithItsReason) {
  StartPort();
  EXPECT_DEATH(SIMirqRaise(SIM_EXC_SYSTICK - 1), "exception number out of range");
  EXPECT_DEATH(SIMirqRaise(SIM_EXC_LAST + 1), "exception number out of range");
  EXPECT_DEATH(
      {
        OSintCtrl(0);
        SIMtickAdvance(1);
      },
      "tick not taken");
  EXPECT_DEATH(OScontext(&g_Tasks[1].Task), "without a frame");
}

} // namespace
