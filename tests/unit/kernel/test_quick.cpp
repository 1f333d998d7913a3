// The quick pass against the full pass. The call that only takes the queued
// requests (the interrupt exit's) carries the simple ones out itself, in
// order, and hands a request that only the full pass can carry out over to it
// with the candidate reached so far. A call with an operation of its own
// while requests wait goes to the full pass, which does that operation first.
#include "ktest.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// ---- Queued requests of both kinds, taken by one call of a low task -------------

TaskDescr* g_low;   // priority 3 (below the starvation ceiling's reach)
TaskDescr* g_h1;    // priority 2
TaskDescr* g_h2;    // priority 1
TaskDescr* g_sink;  // event bits land here; it never waits for them
SemaDescr* g_sem;

enum Req { RESUME_H1, RESUME_H2, EVENT, SUSPEND_LOW, POST };
std::vector<Req> g_reqs;

void Queue(void) {
  for (Req r : g_reqs) {
    switch (r) {
    case RESUME_H1: Tovrin(OPER_TSK_RESUME, g_h1, 0); break;
    case RESUME_H2: Tovrin(OPER_TSK_RESUME, g_h2, 0); break;
    case EVENT: Tovrin(OPER_EVT_SET, g_sink, 0x1); break;   // only the full pass
    case SUSPEND_LOW: Tovrin(OPER_TSK_SUSPEND, g_low, 0); break;
    case POST: Tovrin(OPER_SEM_POST, g_sem, 0); break;
    }
  }
}

void H1(int) { tok("H1"); }
void H2(int) { tok("H2"); }
void Sink(int) {}

// The low task's own operation in the call that finds the queue.
enum Own { NOTHING, TAKE, GIVE, ROTATE };
Own  g_own;
bool g_lowDone;

void Low(int) {
  G_OSstate[2] = 1; // as inside a call: the handler's requests are queued
  HTasIsr(Queue);
  tok("call");
  int r = 0;
  switch (g_own) {
  case NOTHING: r = Tovrin(0, nullptr, 0); break;
  case TAKE: r = KTwait(g_sem, 0); break;
  case GIVE: r = KTpost(g_sem); break;
#if OS_PRIO_CHANGE
  case ROTATE: r = Tovrin(OPER_PRIO_SET, G_OStaskNow, 3); break;
#else
  case ROTATE: r = Tovrin(0, nullptr, 0); break;
#endif
  }
  tok("L" + std::to_string(r));
  g_lowDone = true;
}

struct MixCase {
  const char*      name;
  Own              own;
  std::vector<Req> reqs;
  const char*      trace;   // after A&E let the low task run
  int              count;   // g_sem's count at the end
  const char*      resumed; // the end of the trace once a suspended low task is resumed
};

class Mix : public Kernel, public ::testing::WithParamInterface<MixCase> {};

TEST_P(Mix, RequestsAfterTheCallersOwnOperationInOrder) {
  const MixCase& c = GetParam();
  g_sem  = KTsema(0);
  g_own  = c.own;
  g_reqs = c.reqs;
  g_h1   = KTtask("H1", 2, H1, 0);
  g_h2   = KTtask("H2", 1, H2, 0);
  g_sink = KTtask("Sink", 3, Sink, 0);
  g_low  = KTtask("Low", 3, Low);
  KTrun(1);
  EXPECT_EQ(g_trace, c.trace);
  EXPECT_EQ(g_sem->Count, c.count);
  EXPECT_EQ(g_sink->EvtRecv, std::count(c.reqs.begin(), c.reqs.end(), EVENT) ? 0x1u : 0u);
  EXPECT_EQ(g_PostQueueRd, g_PostQueueWrt);
  EXPECT_TRUE(TSKparked(g_h1) && TSKparked(g_h2)) << "both ran to their end";
  if (!g_lowDone) {
    ASSERT_TRUE(TSKparked(g_low));
    // Suspended during its call: the call returns after the resume.
    Tovrin(OPER_TSK_RESUME, g_low, 0);
    KTrun(1);
    EXPECT_EQ(g_trace, std::string(c.trace) + c.resumed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, Mix,
    ::testing::Values(
        MixCase{"resume", NOTHING, {RESUME_H1}, "call H1 L0", 0, ""},
        MixCase{"full_pass_request_after_a_quick_one", NOTHING, {RESUME_H1, EVENT}, "call H1 L0", 0, ""},
        MixCase{"quick_ones_around_a_full_pass_one", NOTHING, {RESUME_H1, EVENT, RESUME_H2}, "call H2 H1 L0", 0, ""},
        MixCase{"full_pass_request_first", NOTHING, {EVENT, RESUME_H2, RESUME_H1}, "call H2 H1 L0", 0, ""},
        MixCase{"take_before_the_queued_post", TAKE, {POST, RESUME_H1}, "call H1 L1", 1, ""},
        MixCase{"give_then_queued_post", GIVE, {POST, RESUME_H2}, "call H2 L0", 2, ""},
        MixCase{"rotate_alone_then_resume", ROTATE, {RESUME_H1, EVENT}, "call H1 L0", 0, ""},
        MixCase{"suspended_by_the_queue", NOTHING, {RESUME_H1, SUSPEND_LOW}, "call H1", 0, " L0"},
        MixCase{"suspended_behind_a_full_pass_request", TAKE, {SUSPEND_LOW, EVENT, POST}, "call", 1, " L1"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Quick switches and full passes meeting asynchronous interrupts ------------

// Two tasks of one level hand the processor to each other by resuming the
// other and suspending themselves (quick switches); interrupts from another
// host thread resume a third task of the level (quick when drained) and set
// its event bits (only the full pass). Whenever task code runs outside a
// kernel call, nothing may be left queued and no call state may be left set:
// a stale "finishing" mark would keep the next interrupt exit out of the
// kernel.
constexpr int kIrqAsync = 12;
constexpr int kHandled  = 10000;     // interrupts to see before the end
constexpr int kGuard    = 50'000'000; // rounds: only a guard
std::atomic<int>  g_handled, g_calls, g_bad;
TaskDescr*        g_ring[2];
TaskDescr*        g_third;
bool              g_done, g_finished[2];
int               g_rounds;

void AsyncHandler(void) {
  Tovrin(OPER_TSK_RESUME, g_third, 0);
  Tovrin(OPER_EVT_SET, g_third, 0x2);
  ++g_handled;
}

void Check(void) {
  ++g_calls;
  int was = OSintCtrl(0);
  if (g_PostQueueRd != g_PostQueueWrt || G_OSstate[2] || G_OSstate[3] || G_OSstate[4]) ++g_bad;
  OSintCtrl(was);
}

void RingTask(int) {
  int me = G_OStaskNow == g_ring[0] ? 0 : 1;
  while (!g_done) {
    if (++g_rounds >= kGuard || g_handled >= kHandled) g_done = true;
    // Now and then the host processor goes to the raiser, which a loaded
    // host would otherwise starve.
    if ((g_rounds & 63) == 0) std::this_thread::yield();
    Tovrin(OPER_TSK_RESUME, g_ring[1 - me], 0);
    Check();
    Tovrin(OPER_TSK_SUSPEND, G_OStaskNow, 0);
    Check();
  }
  // The other one waits in its loop: let it see the end.
  g_finished[me] = true;
  if (!g_finished[1 - me]) Tovrin(OPER_TSK_RESUME, g_ring[1 - me], 0);
}

void Third(int) {
  for (;;) {
    Check();
    Tovrin(OPER_TSK_SUSPEND, G_OStaskNow, 0);
  }
}

TEST_F(Kernel, NoCallStateOutlivesACallUnderAsyncInterrupts) {
  G_OSisrTbl[kIrqAsync + 1] = AsyncHandler;
  g_third   = KTtask("Third", 1, Third, 0);
  g_ring[0] = KTtask("R0", 1, RingTask, 0);
  g_ring[1] = KTtask("R1", 1, RingTask, 0);
  {
    // One interrupt at a time, and never two without a call in between.
    KTraiser raiser(kIrqAsync, g_handled, g_calls);
    Tovrin(OPER_TSK_RESUME, g_ring[0], 0);
    while (!(g_finished[0] && g_finished[1])) KTrun(1);
  }
  EXPECT_EQ(g_bad, 0);
  EXPECT_GE(g_handled, kHandled) << "too few interrupts to prove anything";
  EXPECT_EQ(g_third->EvtRecv & 0x2, 0x2u);
  RecordProperty("rounds", g_rounds);
}

} // namespace

namespace {

// ---- A post at interrupt level ----------------------------------------------------

// With the kernel idle and nothing queued, a post that only adds a token is
// done in place; one that wakes a waiter, or comes during a call, is queued
// and carried out by the next pass.
SemaDescr* g_post;
void PostIt(void) { Tovrin(OPER_SEM_POST, g_post, 0); }
void Waits(int) { tok("w" + std::to_string(KTwait(g_post, -1))); }

struct PostCase {
  const char* name;
  bool waiter;
  bool busy;    // a task-level call is in progress
  int  queued;  // requests the post left in the ring
  int  count;   // tokens right after the interrupt
};

class IsrPost : public Kernel, public ::testing::WithParamInterface<PostCase> {};

TEST_P(IsrPost, InPlaceOnlyWhenNothingElseIsAffected) {
  const PostCase& c = GetParam();
  g_post = KTsema(0);
  if (c.waiter) {
    KTtask("W", 1, Waits);
    KTrun(1);
    ASSERT_EQ(KTblocked(g_post), "W");
  }
  const int before = g_PostQueueWrt;
  if (c.busy) G_OSstate[2] = 1;
  HTasIsr(PostIt);
  EXPECT_EQ((g_PostQueueWrt - before) & (OS_POST_QUEUE - 1), c.queued);
  EXPECT_EQ(g_post->Count, c.count);
  Tovrin(0, nullptr, 0);
  KTrun(1);
  EXPECT_EQ(g_post->Count, c.waiter ? 0 : 1);
  EXPECT_EQ(g_trace, c.waiter ? "w0" : "");
}

INSTANTIATE_TEST_SUITE_P(Kernel, IsrPost,
                         ::testing::Values(PostCase{"idle", false, false, 0, 1},
                                           PostCase{"idle_with_a_waiter", true, false, 1, 0},
                                           PostCase{"during_a_call", false, true, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// ---- Switching calls: the quick pass and the full pass agree ----------------------

// X hands the processor to Y, its equal, by yielding (its own priority set
// again, where the configuration has priority change) or by resuming Y and
// suspending itself. Y then notes its level and, in configuration C, the
// starvation queue. Each case runs two ways: directly (the quick pass) and
// with a request queued before X's calls (the full pass, which takes the
// caller's operation first).
enum Hand { YIELD, RING };
struct SwitchCase {
  const char* name;
  Hand        hand;
  int         prio;
  const char* seen; // what Y notes
};

TaskDescr* g_x;
TaskDescr* g_y;
Hand       g_hand;
bool       g_viaPass;
std::string g_seen;

void QueueFirst(void) {
  if (g_viaPass) KTqueueRequest();
}

void X(int) {
  tok("x");
  if (g_hand == RING) {
    QueueFirst();
    Tovrin(OPER_TSK_RESUME, g_y, 0);
    QueueFirst();
    tok("x" + std::to_string(Tovrin(OPER_TSK_SUSPEND, G_OStaskNow, 0)));
  } else {
#if OS_PRIO_CHANGE
    QueueFirst();
    tok("x" + std::to_string(Tovrin(OPER_PRIO_SET, G_OStaskNow, G_OStaskNow->Prio)));
#endif
  }
}

void Y(int) {
  tok("y");
  g_seen = KTlevel(g_y->Prio);
  const std::string starving = KTstarving();
  if (!starving.empty()) g_seen += " " + starving;
  if (g_hand == RING) Tovrin(OPER_TSK_RESUME, g_x, 0);
}

class QuickSwitch : public Kernel, public ::testing::WithParamInterface<std::tuple<SwitchCase, bool>> {};

TEST_P(QuickSwitch, AgreesWithThePass) {
  const SwitchCase& c = std::get<0>(GetParam());
  g_viaPass = std::get<1>(GetParam());
  g_hand    = c.hand;
  g_x = KTtask("X", c.prio, X, 0);
  g_y = KTtask("Y", c.prio, Y, 0);
  Tovrin(OPER_TSK_RESUME, g_x, 0);
  Tovrin(OPER_TSK_RESUME, g_y, 0);
  KTrun(1);
  EXPECT_EQ(g_seen, c.seen);
  EXPECT_EQ(g_trace, "x y x0");
  EXPECT_EQ(g_PostQueueRd, g_PostQueueWrt);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, QuickSwitch,
    ::testing::Combine(::testing::Values(
#if OS_PRIO_CHANGE
                                         SwitchCase{"yield", YIELD, 2, "Y X"},
#endif
                                         SwitchCase{"ring", RING, 2, "Y"},
#if OS_ROUND_ROBIN
                                         // Above the default ceiling of 3 both queue for starvation
                                         // help: X's yield ends its help (it rejoins at the end), its
                                         // suspension takes it out of the queue.
                                         SwitchCase{"yield_starving", YIELD, 5, "Y X Y:3 X:1"},
                                         SwitchCase{"ring_starving", RING, 5, "Y Y:3"},
#endif
                                         SwitchCase{"ring_low", RING, 3, "Y"}),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_via_pass" : "_direct");
    });

} // namespace

namespace {

// ---- The entry's quiet word never hides a queued request --------------------------

// A quick call leaves the word set (nothing queued); an interrupt that comes
// during the next call queues a resume of a more urgent task. That call,
// whichever quick form it takes, must see the request: its own operation
// first, then the resume, and the switch before it returns.
enum class Form { WAIT, POST, PUT, GET, EXIT };
struct QuietCase {
  const char* name;
  Form        form;
};

TaskDescr* g_urgent;
SemaDescr* g_qsem;
MboxDescr* g_qmbx;
Form       g_form;

void ResumeUrgent(void) { Tovrin(OPER_TSK_RESUME, g_urgent, 0); }
void Urgent(int) { tok("U" + std::to_string(g_qsem->Count)); }

int QuietCall(void) {
  MbxWord m = 0;
  switch (g_form) {
  case Form::WAIT: return KTwait(g_qsem, 0);
  case Form::POST: return KTpost(g_qsem);
  case Form::PUT: return MBXput(g_qmbx, 7, 0);
  case Form::GET: return MBXget(g_qmbx, &m, 0);
  case Form::EXIT: return Tovrin(0, nullptr, 0);
  }
  return -1;
}

void Caller(int) {
  QuietCall(); // quick, nothing queued
  G_OSstate[2] = 1; // as inside the next call: the handler's request is queued
  HTasIsr(ResumeUrgent);
  tok("call");
  tok("r" + std::to_string(QuietCall()));
}

class Quiet : public Kernel, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(Quiet, ARequestQueuedAfterAQuickCallIsTakenByTheNext) {
  g_form   = GetParam().form;
  g_qsem   = KTsema(2);
  g_qmbx   = KTmbox(4);
  MBXput(g_qmbx, 5, 0);
  MBXput(g_qmbx, 6, 0);
  g_urgent = KTtask("U", 1, Urgent, 0);
  KTtask("C", 2, Caller);
  KTrun(1);
  const int count = g_form == Form::WAIT ? 0 : g_form == Form::POST ? 4 : 2;
  EXPECT_EQ(g_trace, "call U" + std::to_string(count) + " r0");
  EXPECT_EQ(g_PostQueueRd, g_PostQueueWrt);
}

INSTANTIATE_TEST_SUITE_P(Kernel, Quiet,
                         ::testing::Values(QuietCase{"take", Form::WAIT}, QuietCase{"give", Form::POST},
                                           QuietCase{"put", Form::PUT}, QuietCase{"get", Form::GET},
                                           QuietCase{"interrupt_exit", Form::EXIT}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// ---- The quiet word speaks for the task that set it ---------------------------------

// Y blocks with interrupts masked. X makes quick calls of its own (the word
// set, for X), asks for Y's suspension, wakes Y and suspends itself; Y
// returns from its wait into a quick end, where its own mask defers the
// suspension. Once Y enables interrupts, its next call, a take that would be
// quick, must carry the suspension out: Y parks in that call with the token
// taken, and runs on only when resumed.
TaskDescr* g_wy;
SemaDescr* g_wwake;
SemaDescr* g_wtok;

void WordY(int) {
  OSintCtrl(0);
  KTwait(g_wwake, -1);
  tok("woke");
  OSintCtrl(1);
  int r = KTwait(g_wtok, 0);
  tok("after r" + std::to_string(r));
}

void WordX(int) {
  KTwait(g_wtok, 0);
  KTpost(g_wtok);
  Tovrin(OPER_TSK_SUSPEND, g_wy, -1);
  KTpost(g_wwake);
  tok("x");
  Tovrin(OPER_TSK_SUSPEND, G_OStaskNow, -1);
}

TEST_F(Kernel, TheQuietWordSpeaksForTheTaskThatSetIt) {
  g_wwake = KTsema(0);
  g_wtok  = KTsema(1);
  g_wy    = KTtask("Y", 2, WordY, 0);
  TaskDescr* x = KTtask("X", 2, WordX, 0);
  Tovrin(OPER_TSK_RESUME, g_wy, 0);
  Tovrin(OPER_TSK_RESUME, x, 0);
  KTrun(1);
  EXPECT_EQ(g_trace, "x woke");
  EXPECT_TRUE(TSKparked(g_wy));
  EXPECT_EQ(g_wtok->Count, 0); // taken before it parked
  Tovrin(OPER_TSK_RESUME, g_wy, 0);
  KTrun(1);
  EXPECT_EQ(g_trace, "x woke after r0");
}

} // namespace

namespace {

// ---- The interrupt exit with a suspension waiting for the caller -------------------

// L holds a mutex when it asks for its own suspension, which waits for the
// unlock. An interrupt then resumes U, more urgent: the exit's call takes the
// request, switches to U and, when U parks again, returns to L still
// running; L parks at its unlock.
TaskDescr* g_xu;
TaskDescr* g_xl;
SemaDescr* g_xm;

void ExitResumeU(void) { Tovrin(OPER_TSK_RESUME, g_xu, 0); }
void ExitU(int) { tok("U"); }

void ExitL(int) {
  KTlock(g_xm, -1);
  Tovrin(OPER_TSK_SUSPEND, g_xl, -1);
  tok("asked");
  HTasIsr(ExitResumeU);
  tok("back");
  KTunlock(g_xm);
  tok("after");
}

TEST_F(Kernel, AnInterruptExitLeavesAWaitingSuspensionToTheCallsEnd) {
  g_xm = KTmutex();
  g_xu = KTtask("U", 1, ExitU, 0);
  g_xl = KTtask("L", 2, ExitL);
  KTrun(1);
  EXPECT_EQ(g_trace, "asked U back");
  EXPECT_TRUE(TSKparked(g_xl));
  EXPECT_EQ(g_xm->Owner, nullptr);
  Tovrin(OPER_TSK_RESUME, g_xl, 0);
  KTrun(1);
  EXPECT_EQ(g_trace, "asked U back after");
}

} // namespace
