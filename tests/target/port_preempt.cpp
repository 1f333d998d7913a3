// Port test of preemption through the kernel: a fast SysTick switches tasks
// through the interrupt exit thousands of times, and every preempted task
// checks that its complete register state survived.
//
// Wake-ups: "Low" spins with values of its own in r0-r12, lr, NZCV, Q, GE,
// s0-s31 and FPSCR, checking all of them in every round. The tick hook posts
// the semaphore of the more urgent "High", so each tick's interrupt exit runs
// a kernel pass on Low's stack that switches to High; High loads values of
// its own into all of that state, checks them and waits again, and Low goes
// on through the end of its pass (the supervisor call). Low's floating-point
// context is active throughout, so its interrupt frames are extended ones,
// reserved lazily by the processor. Of every three ticks one wakes High, one
// queues an empty request (a pass that does not switch) and one queues
// nothing (a plain return from the interrupt); in every other such round
// the handler also writes s0-s15 and FPSCR, so that the processor saves the
// interrupted state at the handler's first FP instruction, before the exit
// decides anything, and the exit leaves the handler's values behind in the
// registers (in the other rounds the exit itself has the pending save
// done). Then Low turns
// its floating point off and goes on being preempted: it must keep its FP
// off, and its interrupt frames (extended ones, as FP context stays active
// from High) must be unwound without touching the FP registers.
//
// Round robin: three tasks of one level share the processor in one-tick
// slices. Each alternates spinning as Low does (rotated out by the tick's
// pass) with giving up the processor by a kernel call of its own (a priority
// set to its own level puts it behind the others), around which it checks
// r4-r11, s16-s31, FPSCR and Q.
#include <cstdint>

#include "TargetIrq.h"
#include "TargetTest.h"
#include "Tovrin.h"
#include "port_check.h"

namespace {

constexpr uint32_t TICK_CYCLES = 6000;  // a tick every ~2000 instructions
constexpr int      PREEMPTIONS = 3000;  // wake-ups of High while Low spins
constexpr int      FPOFF_WAKES = 500;   // wake-ups of High while Low's FP is off
constexpr int      RR_PRIO     = 2;
constexpr int      RR_TASKS    = 3;
constexpr int      RR_ROUNDS   = 300;   // spin-and-yield rounds of each task
constexpr int      STACK       = 1024;

enum Phase { PHASE_IDLE, PHASE_WAKE, PHASE_ROUND_ROBIN };

volatile Phase g_Phase;
SemaDescr*     g_SemHigh;
SemaDescr*     g_SemDone;
TaskDescr*     g_Low;

volatile int g_HighRuns;
volatile int g_LowTicks;  // ticks that interrupted Low
uint32_t     g_LowFail, g_HighFail, g_LowFpOffFail;
int          g_LowRounds;
bool         g_LowFpCameBack;

TaskDescr*   g_RrTask[RR_TASKS];
uint32_t     g_RrSpinFail[RR_TASKS], g_RrCallFail[RR_TASKS];
TaskDescr*   g_LastRunning;
volatile int g_RrSwitches;  // ticks that found another task running than the last

void HighBody(int) {
  const PortSpinValues values = PortSpinValuesOf(0x4816);
  for (;;) {
    Tovrin(OPER_SEM_WAIT_ALL, g_SemHigh, -1);
    g_HighFail |= PortSpin(&values, 1);
    g_HighRuns = g_HighRuns + 1;
  }
}

// Integer code only: runs while the caller's FP is off.
void AwaitWakeUps(void* count) {
  int until = g_HighRuns + *static_cast<int*>(count);
  while (g_HighRuns < until) {
  }
}

void LowBody(int) {
  const PortSpinValues values = PortSpinValuesOf(0x10E);
  g_Phase = PHASE_WAKE;
  while (g_HighRuns < PREEMPTIONS) {
    g_LowFail |= PortSpin(&values, 8);
    g_LowRounds += 8;
  }
  PortSetFp(false);
  for (int i = 0; i < FPOFF_WAKES / 10; ++i) {
    int wakes = 10;
    g_LowFpOffFail |= PortCheckAround(AwaitWakeUps, &wakes, 0xF0FF0000u + static_cast<uint32_t>(i), 0);
    g_LowFpCameBack = g_LowFpCameBack || PortFpOn();
  }
  PortSetFp(true);
  g_Phase = PHASE_IDLE;
  Tovrin(OPER_SEM_POST, g_SemDone, 0);
}

void Yield(void*) {
  Tovrin(OPER_PRIO_SET, G_OStaskNow, RR_PRIO);
}

void RoundRobinBody(int) {
  const int self = static_cast<int>(G_OStaskNow->StartArg);
  const PortSpinValues values = PortSpinValuesOf(0x5000 + static_cast<uint32_t>(self));
  for (int i = 0; i < RR_ROUNDS; ++i) {
    g_RrSpinFail[self] |= PortSpin(&values, 6);
    uint32_t seed = static_cast<uint32_t>(i) * 0x9E3779B9u ^ static_cast<uint32_t>(self) << 24;
    g_RrCallFail[self] |= PortCheckAround(Yield, nullptr, seed, 1);
  }
  Tovrin(OPER_SEM_POST, g_SemDone, 0);
}

void CheckWakeUps() {
  Tovrin(OPER_SEM_WAIT, g_SemDone, -1);
  TTprintf("  %d wake-ups of High, %d ticks in Low, %d rounds of Low\n", g_HighRuns, g_LowTicks,
           g_LowRounds);
  TTcheck(g_HighRuns >= PREEMPTIONS && g_LowTicks >= PREEMPTIONS,
          "thousands of ticks preempt the spinning task and switch to the woken one");
  TTcheck(g_LowRounds > PREEMPTIONS / 8, "the preempted task keeps running between the ticks");
  TTcheck((g_LowFail & FAIL_CORE) == 0, "r0-r12 and lr survive every preemption");
  TTcheck((g_LowFail & FAIL_FLAGS) == 0, "NZCV, Q and GE survive every preemption");
  TTcheck((g_LowFail & FAIL_FP) == 0, "s0-s31 survive every preemption");
  TTcheck((g_LowFail & FAIL_FPSCR) == 0, "FPSCR survives every preemption");
  TTcheck(g_HighFail == 0, "the woken task keeps its own state while it runs");
  TTcheck(!g_LowFpCameBack && g_LowFpOffFail == 0,
          "a task with FP off stays off, r4-r11 and Q intact, across preemptions");
}

void CheckRoundRobin() {
  for (int i = 0; i < RR_TASKS; ++i) {
    g_RrTask[i] = TSKcreate(nullptr, RR_PRIO, STACK, RoundRobinBody, 0);
    g_RrTask[i]->StartArg = i;
    g_RrTask[i]->RRslice  = 1;
  }
  g_Phase = PHASE_ROUND_ROBIN;
  for (TaskDescr* t : g_RrTask) {
    Tovrin(OPER_TSK_RESUME, t, 0);
  }
  for (int i = 0; i < RR_TASKS; ++i) {
    Tovrin(OPER_SEM_WAIT, g_SemDone, -1);
  }
  g_Phase = PHASE_IDLE;
  uint32_t spin = 0, call = 0;
  for (int i = 0; i < RR_TASKS; ++i) {
    spin |= g_RrSpinFail[i];
    call |= g_RrCallFail[i];
  }
  TTprintf("  %d switches seen by the tick\n", g_RrSwitches);
  TTcheck(g_RrSwitches >= 1000, "round robin switches the tasks of one level many times");
  TTcheck(spin == 0, "round robin: r0-r12, lr, flags, s0-s31, FPSCR survive each rotation");
  TTcheck((call & FAIL_CORE) == 0, "yield: r4-r11 survive the kernel call");
  TTcheck((call & FAIL_FP) == 0, "yield: s16-s31 survive the kernel call");
  TTcheck((call & FAIL_FPSCR) == 0, "yield: FPSCR survives the kernel call");
  TTcheck((call & FAIL_FLAGS) == 0, "yield: Q survives the kernel call");
}

} // namespace

extern "C" {

void IdleTask(int) {
  for (;;) {
  }
}

void TIMcallBack(void) {
  switch (g_Phase) {
  case PHASE_WAKE:
    if (G_OStaskNow == g_Low) {
      g_LowTicks = g_LowTicks + 1;
    }
    if (G_OStimCnt / 3 % 2 != 0 && PortFpOn()) {
      PortClobberFpScratch(G_OStimCnt * 0x2468ACE1u);
    }
    switch (G_OStimCnt % 3) {
    case 0:
      Tovrin(OPER_SEM_POST, g_SemHigh, 0);
      break;
    case 1:
      Tovrin(0, nullptr, 0);
      break;
    default: // nothing queued: a plain return from the interrupt
      break;
    }
    break;
  case PHASE_ROUND_ROBIN:
    if (G_OStaskNow != g_LastRunning) {
      g_LastRunning = G_OStaskNow;
      g_RrSwitches  = g_RrSwitches + 1;
    }
    break;
  case PHASE_IDLE:
    break;
  }
}

} // extern "C"

int main() {
  OSstart();
  g_SemHigh = SEM__open(nullptr, 0);
  g_SemDone = SEM__open(nullptr, 0);
  TSKcreate("High", 1, STACK, HighBody, 1);
  g_Low = TSKcreate("Low", 3, STACK, LowBody, 1);
  TTstartTick(TICK_CYCLES);
  CheckWakeUps();
  CheckRoundRobin();
  TTdone();
}
