// Ready levels, the candidate and the switch: the order in which tasks run.
#include "ktest.h"

#include <cstdio>

namespace {

void Say(int) { tok(G_OStaskNow->TaskName); }

// Tasks made parked at the given priorities, resumed in the given order while
// A&E runs; A&E then sleeps and they run by priority, each level in arrival
// order.
struct OrderCase {
  const char* name;
  std::vector<int> prios;  // task i is named "t<i>"
  std::vector<int> resume; // indexes, in resume order
  const char* ran;
};

class ReadyOrder : public Kernel, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ReadyOrder, RunsByPriorityThenArrival) {
  const OrderCase& c = GetParam();
  static std::string names[8]; // task names must outlive the tasks
  std::vector<TaskDescr*> t;
  for (size_t i = 0; i < c.prios.size(); ++i) {
    names[i] = "t" + std::to_string(i);
    t.push_back(KTtask(names[i].c_str(), c.prios[i], Say, 0));
  }
  for (int i : c.resume) Tovrin(OPER_TSK_RESUME, t[i], 0);
  EXPECT_EQ(g_trace, "") << "A&E is the most urgent: nothing runs before it waits";
  KTrun(1);
  EXPECT_EQ(g_trace, c.ran);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, ReadyOrder,
    ::testing::Values(OrderCase{"one_level", {2, 2, 2}, {0, 1, 2}, "t0 t1 t2"},
                      OrderCase{"one_level_resume_order", {2, 2, 2}, {2, 0, 1}, "t2 t0 t1"},
                      OrderCase{"levels", {3, 1, 2}, {0, 1, 2}, "t1 t2 t0"},
                      OrderCase{"mixed", {2, 1, 2, 1, 3}, {4, 3, 2, 1, 0}, "t3 t1 t2 t0 t4"},
                      OrderCase{"second_resume_is_noop", {1, 1}, {0, 1, 0}, "t0 t1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Insertions and removals while tasks run: the candidate follows.
SemaDescr* g_s;
TaskDescr* g_y;
TaskDescr* g_z;

void SameLevel(int) {
  tok("x");
  Tovrin(OPER_TSK_RESUME, g_y, 0); // same level: no preemption
  tok("x-after");
}
void MoreUrgent(int) {
  tok("x");
  Tovrin(OPER_TSK_RESUME, g_z, 0); // more urgent: runs at once
  tok("x-after");
}
void Blocker(int) {
  tok("b1");
  KTwait(g_s, -1); // leaving the candidate's level passes the turn down
  tok("b2");
}
void Poster(int) {
  tok("p1");
  KTpost(g_s); // the waiter is more urgent: it preempts
  tok("p2");
}

TEST_F(Kernel, SameLevelReadyRunsAfterRunningTask) {
  g_y = KTtask("y", 2, Say, 0);
  KTtask("x", 2, SameLevel);
  KTrun(1);
  EXPECT_EQ(g_trace, "x x-after y");
}

TEST_F(Kernel, MoreUrgentReadyPreempts) {
  g_z = KTtask("z", 1, Say, 0);
  KTtask("x", 2, MoreUrgent);
  KTrun(1);
  EXPECT_EQ(g_trace, "x z x-after");
}

TEST_F(Kernel, CandidateFollowsRemovalAcrossLevels) {
  g_s = KTsema(0);
  KTtask("b", 1, Blocker);
  KTtask("p", 3, Poster);
  KTrun(1);
  EXPECT_EQ(g_trace, "b1 p1 b2 p2");
}

TEST_F(Kernel, LevelTailAndArrivalOrderAfterRequeue) {
  TaskDescr* a = KTtask("a", 2, Say, 0);
  TaskDescr* b = KTtask("b", 2, Say, 0);
  TaskDescr* c = KTtask("c", 2, Say, 0);
  for (TaskDescr* t : {a, b, c}) Tovrin(OPER_TSK_RESUME, t, 0);
  EXPECT_EQ(KTlevel(2), "a b c");
  EXPECT_EQ(g_TaskRdy[2]->LevelTail, c);
#if OS_PRIO_CHANGE
  // Setting a ready task's priority to its own value moves it to the tail.
  Tovrin(OPER_PRIO_SET, a, 2);
  EXPECT_EQ(KTlevel(2), "b c a");
  EXPECT_EQ(g_TaskRdy[2]->LevelTail, a);
  // Moving the middle task out and back keeps the links whole.
  Tovrin(OPER_PRIO_SET, c, 3);
  EXPECT_EQ(KTlevel(2), "b a");
  EXPECT_EQ(KTlevel(3), "c");
  Tovrin(OPER_PRIO_SET, c, 2);
  EXPECT_EQ(KTlevel(2), "b a c");
  EXPECT_EQ(g_TaskRdy[2]->LevelTail, c);
#endif
  KTrun(1);
#if OS_PRIO_CHANGE
  EXPECT_EQ(g_trace, "b a c");
#else
  EXPECT_EQ(g_trace, "a b c");
#endif
}

// The stack guard: tested at every switch away from a task with its own
// stack, never at a switch to it.
TaskDescr* g_victim;
void Victim(int) {
  fprintf(stderr, "victim ran\n");
  // Returning parks the task: the switch away from it finds the guard broken.
}

TEST_F(Kernel, GuardWordCheckedOnlyWhenSwitchingAway) {
  g_victim = KTtask("v", 2, Victim, 0);
  *g_victim->StackLow = 0;
  // Switches among other tasks do not look at the victim.
  KTtask("o", 2, Say);
  KTrun(2);
  EXPECT_EQ(g_trace, "o");
  EXPECT_EXIT(
      {
        Tovrin(OPER_TSK_RESUME, g_victim, 0);
        KTrun(1);
      },
      ::testing::ExitedWithCode(OS_FATAL_EXIT), "victim ran\n(.|\n)*Tovrin fatal stop: .*guard");
}

TEST_F(Kernel, StartupTaskHasNoGuard) {
  EXPECT_EQ(G_OStaskNow->StackHigh, nullptr);
  EXPECT_EQ(TSKstkChk(G_OStaskNow, 0), -1);
  EXPECT_EQ(TSKidle->Prio, OS_PRIO_IDLE);
  EXPECT_NE(TSKidle->StackHigh, nullptr);
  EXPECT_EQ(*TSKidle->StackLow, OS_STACK_FILL);
}

} // namespace
