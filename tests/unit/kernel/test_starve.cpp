// Starvation protection: ready tasks below their ceiling queue in
// g_StrvList; the first is raised a level every StrvWait ticks until it
// runs, runs StrvRun ticks, gets its own priority back and goes to the end.
//
// A busy task takes one tick of work at a time (TickWork) and notes which
// task took each tick, read back as turns (TickTurns): "B30 P5" means B took
// 30 ticks in a row, then P 5. The busy task B is kept out of the queue by a
// ceiling at its own priority, and out of round robin by RRslice 0 where
// raised tasks share its level.
#include "ktest.h"

#if OS_ROUND_ROBIN

namespace {

void Busy(int) {
  for (;;) TickWork(1);
}

// The busy task, kept out of the queue and out of rotation.
TaskDescr* BusyAt(int prio) {
  TaskDescr* b = KTtask("B", prio, Busy, 0);
  b->StrvCeiling = prio;
  b->RRslice     = 0;
  return b;
}

TaskDescr* Queued(const char* name, int prio, TaskFunc fn, int wait, int run) {
  TaskDescr* t = KTtask(name, prio, fn, 0);
  t->StrvWait = wait;
  t->StrvRun  = run;
  return t;
}

void Resume(TaskDescr* t) { Tovrin(OPER_TSK_RESUME, t, 0); }

// With the defaults, a priority-8 task below a busy priority-2 task is raised
// a level every 500 ticks from the moment it became first, up to 3, and never
// runs: the busy task stays more urgent than the ceiling.
TaskDescr* g_low;

void WatchLow(int) {
  uint32_t t0 = G_OStimCnt;
  int seen = g_low->Prio;
  for (;;) {
    TickWork(1);
    if (g_low->Prio != seen) {
      seen = g_low->Prio;
      tok(std::to_string(seen) + "@" + std::to_string(G_OStimCnt - t0));
    }
  }
}

void Ran(int) { tok(std::string(G_OStaskNow->TaskName) + "-ran"); }

TEST_F(Kernel, StarvedTaskRaisedEveryWaitUpToItsCeiling) {
  g_low = KTtask("L", 8, Ran, 0);
  TaskDescr* b = KTtask("B", 2, WatchLow, 0);
  Resume(g_low);
  EXPECT_EQ(KTstarving(), "L:2");
  EXPECT_EQ(g_StrvHoldCnt, 500);
  EXPECT_EQ(g_StrvRunCnt, 200);
  Resume(b);
  KTrun(3200);
  EXPECT_EQ(g_trace, "7@500 6@1000 5@1500 4@2000 3@2500");
  EXPECT_EQ(g_low->Prio, 3);
  EXPECT_EQ(g_low->StrvPrio, 8);
  EXPECT_EQ(KTstarving(), "L:2");
  EXPECT_EQ(b->StrvState, 0) << "priority 2 is not below the ceiling";
}

// The run budget: raised above B, the first task runs StrvRun ticks, then
// goes back to its own priority, to the tail of that level and to the end
// of the queue; the next one becomes first with its own fresh budgets.
struct BudgetCase {
  const char* name;
  bool second;       // Q queued behind P
  int ticks;
  const char* turns;
  const char* queue; // at the end
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class StarveBudget : public Kernel, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(StarveBudget, RunsItsBudgetThenGoesBack) {
  const BudgetCase& c = GetParam();
  TaskDescr* b = BusyAt(5);
  TaskDescr* p = Queued("P", 7, Busy, 10, 5);
  TaskDescr* q = c.second ? Queued("Q", 7, Busy, 12, 4) : nullptr;
  Resume(p);
  if (q) Resume(q);
  Resume(b);
  uint32_t t0 = G_OStimCnt;
  // P: 6 at 10, 5 at 20 (behind B), 4 at 30: runs 30 .. 34.
  KTsleep(36);
  EXPECT_EQ(p->Prio, 7);
  if (q) {
    EXPECT_EQ(KTlevel(7), "Q P") << "back to the tail of its own level";
    EXPECT_EQ(KTstarving(), "Q:2 P:1");
    EXPECT_EQ(g_StrvHoldCnt, 12 - 1) << "Q's own wait, one tick spent";
    EXPECT_EQ(g_StrvRunCnt, 4);
  } else {
    EXPECT_EQ(KTlevel(7), "P");
    EXPECT_EQ(KTstarving(), "P:2");
    EXPECT_EQ(g_StrvHoldCnt, 10 - 1);
    EXPECT_EQ(g_StrvRunCnt, 5);
  }
  KTrun(c.ticks - 36);
  EXPECT_EQ(TickTurns(t0, c.ticks), c.turns);
  EXPECT_EQ(KTstarving(), c.queue);
  EXPECT_EQ(p->Prio, 7);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, StarveBudget,
    ::testing::Values(
        // Q: 6 at 47, 5 at 59, 4 at 71: runs 71 .. 74; P first again: runs 105 .. 109.
        BudgetCase{"next_queued_takes_over", true, 115, "B30 P5 B36 Q4 B30 P5 B5", "Q:2 P:1"},
        // Alone: back to 7 and first again at once, with fresh budgets.
        BudgetCase{"alone_starts_over", false, 75, "B30 P5 B30 P5 B5", "P:2"}),
    [](const auto& info) { return std::string(info.param.name); });

// A raised task that blocks is queued on the semaphore under its own
// priority and leaves the starvation queue; ready again, it rejoins at the end.
SemaDescr* g_sem;

void RaisedThenBlocks(int) {
  tok("L@" + std::to_string(G_OStaskNow->Prio));
  KTwait(g_sem, -1);
  tok("L-back");
}

TEST_F(Kernel, RaisedTaskThatBlocksLeavesTheQueue) {
  g_sem = KTsema(0);
  TaskDescr* b = BusyAt(7);
  TaskDescr* l = Queued("L", 8, RaisedThenBlocks, 10, 200);
  TaskDescr* m = Queued("M", 9, Ran, 10, 200);
  Resume(l);
  Resume(m);
  Resume(b);
  EXPECT_EQ(KTstarving(), "L:2 M:1");
  // L: 7 at 10 (behind B), 6 at 20: it runs and blocks.
  KTrun(25);
  EXPECT_EQ(g_trace, "L@6");
  EXPECT_EQ(l->BlockedOn, g_sem);
  EXPECT_EQ(l->Prio, 8) << "blocked under its own priority";
  EXPECT_EQ(l->StrvState, 0);
  EXPECT_EQ(KTstarving(), "M:2");
  EXPECT_EQ(m->Prio, 9);
  KTpost(g_sem);
  EXPECT_EQ(l->BlockedOn, nullptr);
  EXPECT_EQ(KTlevel(8), "L");
  EXPECT_EQ(KTstarving(), "M:2 L:1");
  EXPECT_EQ(l->StrvPrio, 8);
}

// Help is for tasks that do not get the processor: a busy task at 7, alone
// in the queue and running all along, must not have climbed above a task of
// priority 5 made ready 2600 ticks later; that task runs at once.
TaskDescr* g_late;

void BusyThenResumes(int) {
  for (int i = 0;; ++i) {
    if (i == 2600) Tovrin(OPER_TSK_RESUME, g_late, 0);
    TickWork(1);
  }
}

void RanAt(int) { tok(std::string(G_OStaskNow->TaskName) + "@" + std::to_string(G_OStimCnt)); }

TEST_F(Kernel, RunningLowTaskDoesNotOvertakeMoreUrgentOne) {
  g_late = KTtask("N", 5, RanAt, 0);
  TaskDescr* h = KTtask("H", 7, BusyThenResumes, 0);
  uint32_t t0 = G_OStimCnt;
  Resume(h);
  KTrun(3000);
  EXPECT_EQ(g_trace, "N@" + std::to_string(t0 + 2600));
}

// A priority set by the program ends the help of a queued task: it leaves the
// queue and rejoins at its end under the new priority if still below its
// ceiling. P (8) is first and raised to 7, Q (9) queued behind it.
struct PrioSetCase {
  const char* name;
  bool setFirst; // P, or else Q
  int prio;
  const char* queue;
  bool freshBudgets; // the first task's counters start over
};

void PrintTo(const PrioSetCase& c, std::ostream* os) { *os << c.name; }

class StarvePrioSet : public Kernel, public ::testing::WithParamInterface<PrioSetCase> {};

TEST_P(StarvePrioSet, EndsTheHelp) {
  const PrioSetCase& c = GetParam();
  TaskDescr* b = BusyAt(2);
  TaskDescr* p = Queued("P", 8, Ran, 10, 200);
  TaskDescr* q = Queued("Q", 9, Ran, 13, 200);
  Resume(p);
  Resume(q);
  Resume(b);
  KTrun(15);
  ASSERT_EQ(p->Prio, 7);
  ASSERT_EQ(KTstarving(), "P:2 Q:1");
  int hold = g_StrvHoldCnt;
  TaskDescr* t = c.setFirst ? p : q;
  Tovrin(OPER_PRIO_SET, t, c.prio);
  EXPECT_EQ(t->Prio, c.prio);
  EXPECT_EQ(t->BasePrio, c.prio);
  EXPECT_EQ(KTstarving(), c.queue);
  if (t->StrvState != 0) {
    EXPECT_EQ(t->StrvPrio, c.prio) << "rejoined under the new priority";
  }
  EXPECT_EQ(g_StrvHoldCnt, c.freshBudgets ? g_StrvList->StrvWait : hold);
  EXPECT_EQ(g_trace, "");
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, StarvePrioSet,
    ::testing::Values(PrioSetCase{"first_set_below_ceiling", true, 9, "Q:2 P:1", true},
                      PrioSetCase{"first_set_to_ceiling", true, 3, "Q:2", true},
                      PrioSetCase{"first_set_to_own_priority", true, 8, "Q:2 P:1", true},
                      PrioSetCase{"second_set", false, 6, "P:2 Q:1", false},
                      PrioSetCase{"second_set_above_ceiling", false, 2, "P:2", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

#endif
