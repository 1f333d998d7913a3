// Round robin: tasks of one priority share the processor in slices of
// RRslice ticks.
//
// Busy tasks take their ticks one tick of work at a time (TickWork) and note
// which task took each tick; the turns are then read back (TickTurns) as
// "X101 Y101": X took 101 ticks in a row, then Y 101. Priority 2 keeps
// starvation protection out of the way (it helps only tasks below priority 3).
//
// Every task first waits at a start line that A&E opens when the case
// begins: its first kernel call (the one every task makes on its way in) is
// then behind it, so the turns show the slices alone.
#include "ktest.h"

#if OS_ROUND_ROBIN

namespace {

SemaDescr* g_go;

void WaitForStart() { KTwait(g_go, -1); }

// The tasks made so far reach the start line; then it opens for all of them.
void StartAll(int tasks) {
  KTrun(1);
  for (int i = 0; i < tasks; ++i) KTpost(g_go);
}

void Busy(int) {
  WaitForStart();
  for (;;) TickWork(1);
}

// Two busy tasks at priority 2 with the given slices, for n ticks.
struct TurnCase {
  const char* name;
  unsigned sliceX, sliceY;
  int ticks;
  const char* turns;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class RoundRobinTurns : public Kernel, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(RoundRobinTurns, BusyTasksRotateAfterTheirSlice) {
  const TurnCase& c = GetParam();
  g_go = KTsema(0);
  TaskDescr* x = KTtask("X", 2, Busy, 0);
  TaskDescr* y = KTtask("Y", 2, Busy, 0);
  x->RRslice = c.sliceX;
  y->RRslice = c.sliceY;
  Tovrin(OPER_TSK_RESUME, x, 0);
  Tovrin(OPER_TSK_RESUME, y, 0);
  StartAll(2);
  uint32_t t0 = G_OStimCnt;
  KTrun(c.ticks);
  EXPECT_EQ(G_OStimCnt - t0, static_cast<uint32_t>(c.ticks));
  EXPECT_EQ(TickTurns(t0, c.ticks), c.turns);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, RoundRobinTurns,
    ::testing::Values(TurnCase{"default_slice", 100, 100, 404, "X101 Y101 X101 Y101"},
                      TurnCase{"unequal_slices", 10, 30, 126, "X11 Y31 X11 Y31 X11 Y31"},
                      TurnCase{"first_out_of_rotation", 0, 100, 300, "X300"},
                      TurnCase{"second_out_of_rotation", 100, 0, 300, "X101 Y199"}),
    [](const auto& info) { return std::string(info.param.name); });

// X works k ticks, then calls the kernel (a post nobody waits for): once its
// slice is used up it is rotated in that call, before the tick after it.
struct CallCase {
  const char* name;
  unsigned slice;
  int work;
  const char* trace;
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

SemaDescr* g_never;
SemaDescr* g_spare;
int g_work;

void WorkThenCall(int) {
  WaitForStart();
  TickWork(g_work);
  tok("call");
  KTpost(g_spare);
  tok("back");
  KTwait(g_never, -1);
}

void Note(int) {
  WaitForStart();
  tok(G_OStaskNow->TaskName);
  KTwait(g_never, -1);
}

class RoundRobinCall : public Kernel, public ::testing::WithParamInterface<CallCase> {};

TEST_P(RoundRobinCall, RotatedInTheCallAfterTheSlice) {
  const CallCase& c = GetParam();
  g_go    = KTsema(0);
  g_never = KTsema(0);
  g_spare = KTsema(0);
  g_work  = c.work;
  TaskDescr* x = KTtask("X", 2, WorkThenCall, 0);
  x->RRslice = c.slice;
  Tovrin(OPER_TSK_RESUME, x, 0);
  KTtask("Y", 2, Note);
  StartAll(2);
  KTrun(c.work + 5);
  EXPECT_EQ(g_trace, c.trace);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, RoundRobinCall,
    ::testing::Values(CallCase{"slice_not_used_up", 100, 99, "call back Y"},
                      CallCase{"slice_used_up", 100, 100, "call Y back"},
                      CallCase{"rotated_by_the_next_tick", 100, 101, "Y call back"},
                      CallCase{"short_slice_used_up", 10, 10, "call Y back"},
                      CallCase{"slice_0_never_rotated", 0, 300, "call back Y"}),
    [](const auto& info) { return std::string(info.param.name); });

// A more urgent task takes 5 ticks out of X's slice: X keeps its count and is
// rotated after 101 ticks of its own, not 101 after the interruption.
void Urgent(int) {
  WaitForStart();
  KTsleep(40);
  TickWork(5);
  KTwait(g_never, -1);
}

TEST_F(Kernel, PreemptedTaskKeepsItsSliceCount) {
  g_go    = KTsema(0);
  g_never = KTsema(0);
  KTtask("X", 2, Busy);
  KTtask("Y", 2, Busy);
  KTtask("H", 1, Urgent);
  StartAll(3);
  uint32_t t0 = G_OStimCnt;
  KTrun(250);
  EXPECT_EQ(TickTurns(t0, 250), "X40 H5 X61 Y101 X43");
}

// A task that blocks starts a fresh slice when it is ready again.
void Sleeper(int) {
  WaitForStart();
  TickWork(60);
  KTsleep(3);
  for (;;) TickWork(1);
}

TEST_F(Kernel, BlockedTaskStartsFreshSlice) {
  g_go = KTsema(0);
  KTtask("X", 2, Sleeper);
  KTtask("Y", 2, Busy);
  StartAll(2);
  uint32_t t0 = G_OStimCnt;
  KTrun(300);
  // X sleeps after 60 ticks; Y runs until X is back, and on until Y's own
  // slice ends; X then has a whole slice again.
  EXPECT_EQ(TickTurns(t0, 300), "X60 Y101 X101 Y38");
}

} // namespace

#endif
