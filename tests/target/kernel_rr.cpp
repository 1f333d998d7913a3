// Kernel test of round robin and starvation protection under the real tick.
//
// A fast SysTick drives the kernel's accounting; TIMcallBack writes one record
// per tick (the task the tick interrupted, and the starved task's priority and
// queue state as the tick left them), and the checks read that trace after the
// tick is stopped. The start-up task sleeps through both phases.
//
// Round robin: three busy tasks of one level that never call the kernel must
// take turns A, B, C, A, ... and each hold the processor for exactly
// SLICE + 1 ticks: the tick that finds the slice already used up asks for the
// pass that rotates the task (a first turn is one tick shorter, see below). Their starvation ceiling is their own level, so
// starvation protection leaves them alone.
//
// Starvation protection: a task below the busy level (default ceiling) joins
// the queue as its first task and is raised one level every WAIT ticks. It
// cannot run at or below the busy level; the tick that lifts it above runs it
// at once, the help goes on up to the ceiling and no further, and after RUN
// ticks of running it gets its own priority back and rejoins the queue with
// fresh counters, so the help repeats with the same timing.
#include <cstdint>

#include "TargetIrq.h"
#include "TargetTest.h"
#include "Tovrin.h"
#include "stm32f4_regs.h"

namespace {

constexpr uint32_t TICK_CYCLES  = 6000; // a tick every ~2000 instructions
constexpr int      BUSY_PRIO    = 5;
constexpr int      LOW_PRIO     = 8;
constexpr int      CEILING      = 3;    // the default ceiling the starved task keeps
constexpr unsigned SLICE        = 4;
constexpr int      WAIT         = 2;    // StrvWait of the starved task
constexpr int      RUN          = 6;    // StrvRun of the starved task
constexpr int      RR_TICKS     = 250;  // first phase: round robin alone
constexpr int      STRV_TICKS   = 50;   // second phase: with the starved task
constexpr int      BUSY         = 3;
constexpr int      STACK        = 1024;
constexpr int      TRACE        = RR_TICKS + STRV_TICKS + 8;

// Who a record names: a busy task 0..BUSY-1, the starved task, another task
// (start-up or idle), or no task.
constexpr int WHO_LOW   = BUSY;
constexpr int WHO_OTHER = -1;
constexpr int WHO_NONE  = -2;

struct TickRecord {
  uint32_t tick;
  int8_t   cur;       // who the tick interrupted
  int8_t   strvFirst; // who g_StrvList names
  int8_t   lowPrio;
  int8_t   lowState;  // StrvState
  int16_t  hold;      // g_StrvHoldCnt
  int16_t  run;       // g_StrvRunCnt
};

TaskDescr*        g_Busy[BUSY];
TaskDescr*        g_Low;
volatile uint32_t g_Iterations[BUSY];
volatile bool     g_Tracing;
TickRecord        g_Trace[TRACE];
volatile int      g_TraceLen;

volatile int g_LowRuns;       // loop iterations of the starved task
volatile int g_LowFirstPrio;  // its priority when it first ran
volatile int g_LowWorstPrio;  // the least urgent priority it ever ran at

int whoIs(const TaskDescr* t) {
  if (t == nullptr) return WHO_NONE;
  if (t == g_Low) return WHO_LOW;
  for (int i = 0; i < BUSY; ++i) {
    if (t == g_Busy[i]) return i;
  }
  return WHO_OTHER;
}

void BusyBody(int) {
  volatile uint32_t& count = g_Iterations[G_OStaskNow->StartArg];
  for (;;) {
    count = count + 1;
  }
}

void LowBody(int) {
  g_LowFirstPrio = G_OStaskNow->Prio;
  for (;;) {
    int prio = G_OStaskNow->Prio;
    if (prio > g_LowWorstPrio) g_LowWorstPrio = prio;
    g_LowRuns = g_LowRuns + 1;
  }
}

void Sleep(int ticks) {
  Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, ticks);
}

void CheckRoundRobin(int end, const uint32_t* iterations) {
  // Stretches of consecutive ticks that interrupted the same task.
  int  runs = 0, ticksOf[BUSY] = {};
  bool inTurn = true, sliceLong = true, queueEmpty = true;
  for (int i = 0; i < end;) {
    int who = g_Trace[i].cur, len = 0;
    while (i < end && g_Trace[i].cur == who) {
      queueEmpty = queueEmpty && g_Trace[i].strvFirst == WHO_NONE;
      ++len;
      ++i;
    }
    inTurn = inTurn && who == runs % BUSY;
    if (who >= 0 && who < BUSY) ticksOf[who] += len;
    // A task's start goes through a pass (a kernel call), which counts the
    // tick that ended the turn before it: the first turns of B and C are one
    // tick shorter. A started before the first tick. The last stretch is cut
    // short by the end of the phase.
    int turn = runs > 0 && runs < BUSY ? int(SLICE) : int(SLICE) + 1;
    sliceLong = sliceLong && (i == end ? len <= turn : len == turn);
    ++runs;
  }
  int      fewTicks = ticksOf[0], manyTicks = ticksOf[0];
  uint32_t fewIter = iterations[0], manyIter = iterations[0], allIter = 0;
  for (int i = 0; i < BUSY; ++i) {
    fewTicks  = ticksOf[i] < fewTicks ? ticksOf[i] : fewTicks;
    manyTicks = ticksOf[i] > manyTicks ? ticksOf[i] : manyTicks;
    fewIter   = iterations[i] < fewIter ? iterations[i] : fewIter;
    manyIter  = iterations[i] > manyIter ? iterations[i] : manyIter;
    allIter += iterations[i];
  }
  uint32_t perSlice = allIter / uint32_t(end) * (SLICE + 1);
  TTprintf("  %d ticks, %d turns; ticks %d/%d/%d; iterations %lu/%lu/%lu (%lu per slice)\n", end, runs,
           ticksOf[0], ticksOf[1], ticksOf[2], (unsigned long)iterations[0], (unsigned long)iterations[1],
           (unsigned long)iterations[2], (unsigned long)perSlice);
  TTcheck(runs >= 3 * BUSY, "round robin: the busy tasks take many turns");
  TTcheck(inTurn, "round robin: turns go A, B, C, A, ... in the order the tasks became ready");
  TTcheck(sliceLong, "round robin: each turn lasts RRslice + 1 ticks (RRslice for a first turn after a start), no other switches");
  TTcheck(manyTicks - fewTicks <= int(SLICE) + 1, "round robin: tick shares differ by one slice at most");
  TTcheck(fewIter > 0 && manyIter - fewIter <= perSlice,
          "round robin: loop iteration shares differ by one slice's worth at most");
  TTcheck(queueEmpty, "starvation: tasks at their ceiling are never queued");
}

void CheckStarvation(int begin, int end, uint32_t joined) {
  // Walks the trace from the tick at which the starved task joined the queue.
  // A change of its priority made at tick t shows in the record of t + 1.
  uint32_t nextRaise   = joined + WAIT + 1;
  int      prev        = LOW_PRIO, stretch = 0, helps = 0, lowest = LOW_PRIO;
  bool     raiseOnTime = true, oneStep = true, onlyAbove = true, atOnce = true;
  bool     stretchRun  = true, backFresh = true, alwaysFirst = true;
  for (int i = begin; i < end; ++i) {
    const TickRecord& r = g_Trace[i];
    alwaysFirst = alwaysFirst && r.strvFirst == WHO_LOW;
    if (r.lowPrio == prev - 1) {
      raiseOnTime = raiseOnTime && r.tick == nextRaise;
      nextRaise += WAIT;
      if (r.lowPrio == BUSY_PRIO - 1) atOnce = atOnce && r.cur == WHO_LOW;
    } else if (r.lowPrio == LOW_PRIO && prev != LOW_PRIO) {
      // The help ended at the tick before: the run budget is spent, the own
      // priority is back, and the task is first in the queue again, fresh.
      stretchRun = stretchRun && stretch == RUN && g_Trace[i - 1].lowState == 4;
      backFresh  = backFresh && r.lowState == 2 && r.run == RUN && r.hold == WAIT - 1;
      nextRaise = r.tick + WAIT;
      stretch   = 0;
      ++helps;
    } else if (r.lowPrio != prev) {
      oneStep = false;
    }
    if (r.cur == WHO_LOW) {
      ++stretch;
      onlyAbove = onlyAbove && r.lowPrio < BUSY_PRIO;
    }
    lowest = r.lowPrio < lowest ? r.lowPrio : lowest;
    prev   = r.lowPrio;
  }
  TTprintf("  %d ticks, %d helps; starved task ran %d iterations, first at priority %d, most urgent %d\n",
           end - begin, helps, g_LowRuns, g_LowFirstPrio, lowest);
  TTcheck(alwaysFirst, "starvation: the starved task is first in g_StrvList throughout");
  TTcheck(oneStep, "starvation: the priority rises one level at a time, then falls back to its own");
  TTcheck(raiseOnTime, "starvation: a raise every StrvWait ticks from joining the queue");
  TTcheck(lowest == CEILING, "starvation: raised up to its ceiling and never beyond");
  TTcheck(g_LowRuns > 0 && g_LowFirstPrio == BUSY_PRIO - 1 && g_LowWorstPrio == BUSY_PRIO - 1,
          "starvation: the task runs, and only above the busy level");
  TTcheck(onlyAbove && atOnce, "starvation: it runs from the tick that lifts it above the busy tasks");
  TTcheck(helps >= 3 && stretchRun, "starvation: each help ends after StrvRun ticks of running");
  TTcheck(backFresh, "starvation: then Prio is 8 again and it rejoins g_StrvList with fresh counts");
}

} // namespace

extern "C" {

void IdleTask(int) {
  for (;;) {
  }
}

void TIMcallBack(void) {
  int n = g_TraceLen;
  if (!g_Tracing || n == TRACE) return;
  TickRecord& r = g_Trace[n];
  r.tick        = G_OStimCnt;
  r.cur         = int8_t(whoIs(G_OStaskNow));
  r.strvFirst   = int8_t(whoIs(g_StrvList));
  r.lowPrio     = int8_t(g_Low->Prio);
  r.lowState    = int8_t(g_Low->StrvState);
  r.hold        = int16_t(g_StrvHoldCnt);
  r.run         = int16_t(g_StrvRunCnt);
  g_TraceLen    = n + 1;
}

} // extern "C"

int main() {
  OSstart();
  for (int i = 0; i < BUSY; ++i) {
    static const char* const names[BUSY] = {"A", "B", "C"};
    g_Busy[i] = TSKcreate(names[i], BUSY_PRIO, STACK, BusyBody, 0);
    g_Busy[i]->StartArg    = i;
    g_Busy[i]->RRslice     = SLICE;
    g_Busy[i]->StrvCeiling = BUSY_PRIO;
  }
  g_Low = TSKcreate("Low", LOW_PRIO, STACK, LowBody, 0);
  g_Low->StrvWait = WAIT;
  g_Low->StrvRun  = RUN;
  g_LowWorstPrio  = 0;

  g_Tracing = true;
  TTstartTick(TICK_CYCLES);
  for (TaskDescr* t : g_Busy) {
    Tovrin(OPER_TSK_RESUME, t, 0);
  }
  Sleep(RR_TICKS);
  uint32_t iterations[BUSY];
  for (int i = 0; i < BUSY; ++i) {
    iterations[i] = g_Iterations[i];
  }
  int      rrEnd  = g_TraceLen;
  uint32_t joined = G_OStimCnt;
  Tovrin(OPER_TSK_RESUME, g_Low, 0);
  Sleep(STRV_TICKS);
  SysTick->CTRL = 0;
  g_Tracing     = false;

  CheckRoundRobin(rrEnd, iterations);
  CheckStarvation(rrEnd, g_TraceLen, joined);
  TTdone();
}
