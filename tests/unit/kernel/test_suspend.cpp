// Suspension and resumption. A suspension of a task that is not parked is
// only recorded; the task parks itself at the end of one of its own kernel
// calls, once its wait is over and it holds no mutex. A resume lets it go on
// with the result of the call it parked in.
#include "ktest.h"

namespace {

SemaDescr* g_sem;
SemaDescr* g_mtx;
TaskDescr* g_t;

std::string R(int r) { return "r" + std::to_string(r); }

// ---- The bodies of the task "t", one per state it is suspended in ---------------

void Say(int) { tok("ran"); }

// Runs and is preempted by A&E's wake-up at every tick it advances.
void Busy(int) {
  for (int i = 0; i < 2; ++i) {
    tok("s");
    SIMtickAdvance(1);
  }
  tok("end");
}

void SuspendsItself(int) {
  tok("a");
  tok(R(Tovrin(OPER_TSK_SUSPEND, G_OStaskNow, -1)));
}

void TimedWait(int) { tok(R(KTwait(g_sem, 10))); }

void EventWait(int) {
  TaskDescr* me  = G_OStaskNow;
  me->Priv.Count = 0;
  me->EvtAND     = 0x1;
  me->EvtOR      = 0;
  tok(R(Tovrin(OPER_EVT_WAIT, &me->Priv, -1)));
}

void HoldsMutex(int) {
  KTlock(g_mtx, -1);
  KTlock(g_mtx, -1);
  KTwait(g_sem, -1);
  KTunlock(g_mtx);
  tok("one");
  KTunlock(g_mtx); // the last one: it parks at the end of this call
  tok("two");
}

// ---- The table --------------------------------------------------------------------

enum Who { SELF, TASK, ISR };
enum Then { NOTHING, POST, EVENT, EXPIRE, RESUME_THEN_POST };

struct SuspendCase {
  const char* name;
  TaskFunc    body;
  bool        started;     // resumed at creation and run up to its wait
  Who         by;          // who asks for the suspension
  Then        then;        // what A&E does next
  int         pending;     // SuspendRqst right after the request
  const char* parkedTrace; // once it has parked
  const char* endTrace;    // after the resume
};

void SuspendFromIsr(void) { Tovrin(OPER_TSK_SUSPEND, g_t, -1); }

class Suspend : public Kernel, public ::testing::WithParamInterface<SuspendCase> {};

TEST_P(Suspend, ParksWhenItsCallEndsAndGoesOnWhenResumed) {
  const SuspendCase& c = GetParam();
  g_sem = KTsema(0);
  g_mtx = KTmutex();
  g_t   = KTtask("t", 2, c.body, c.started);
  if (c.started) KTrun(1);
  SemaDescr* waitingOn = g_t->BlockedOn;

  if (c.by == TASK) {
    EXPECT_EQ(Tovrin(OPER_TSK_SUSPEND, g_t, -1), 0);
  } else if (c.by == ISR) {
    HTasIsr(SuspendFromIsr); // carried out at the handler's exit
  }
  if (c.by != SELF) {
    EXPECT_EQ(g_t->SuspendRqst, c.pending);
    EXPECT_EQ(g_t->BlockedOn, waitingOn) << "a suspension ends no wait";
  }

  switch (c.then) {
    case NOTHING:
      KTrun(1);
      break;
    case POST:
      KTpost(g_sem);
      KTrun(1);
      break;
    case EVENT:
      Tovrin(OPER_EVT_SET, g_t, 0x1);
      KTrun(1);
      break;
    case EXPIRE:
      KTrun(12);
      break;
    case RESUME_THEN_POST:
      Tovrin(OPER_TSK_RESUME, g_t, 0); // cancels the suspension
      EXPECT_EQ(g_t->SuspendRqst, 0);
      KTpost(g_sem);
      KTrun(1);
      break;
  }
  EXPECT_EQ(g_trace, c.parkedTrace);
  if (c.then != RESUME_THEN_POST) {
    EXPECT_TRUE(TSKparked(g_t));
    EXPECT_EQ(g_t->SuspendRqst, 0);
    EXPECT_EQ(g_t->MutexHeld, nullptr);
    KTrun(2);
    EXPECT_EQ(g_trace, c.parkedTrace) << "parked tasks stay parked";
    Tovrin(OPER_TSK_RESUME, g_t, 0);
    KTrun(2);
  }
  EXPECT_EQ(g_trace, c.endTrace);
  EXPECT_EQ(g_mtx->Count, 1);
  EXPECT_EQ(g_t->TimedOut, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, Suspend,
    ::testing::Values(
        SuspendCase{"parked", Say, false, TASK, NOTHING, 0, "", "ran"},
        SuspendCase{"parked_from_isr", Say, false, ISR, NOTHING, 0, "", "ran"},
        SuspendCase{"ready", Busy, true, TASK, NOTHING, 1, "s", "s s end"},
        SuspendCase{"ready_from_isr", Busy, true, ISR, NOTHING, 1, "s", "s s end"},
        SuspendCase{"running_self", SuspendsItself, true, SELF, NOTHING, 0, "a", "a r0"},
        SuspendCase{"timed_wait_posted", TimedWait, true, TASK, POST, 1, "", "r0"},
        SuspendCase{"timed_wait_expires", TimedWait, true, TASK, EXPIRE, 1, "", "r1"},
        SuspendCase{"timed_wait_from_isr", TimedWait, true, ISR, POST, 1, "", "r0"},
        SuspendCase{"event_wait", EventWait, true, TASK, EVENT, 1, "", "r0"},
        SuspendCase{"holding_mutex", HoldsMutex, true, TASK, POST, 1, "one", "one two"},
        SuspendCase{"resume_cancels", TimedWait, true, TASK, RESUME_THEN_POST, 1, "r0", "r0"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
