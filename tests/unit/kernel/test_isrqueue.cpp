// Requests made at interrupt level: queued in order, carried out by the pass
// that runs next (the running task-level call, or the one the outermost
// interrupt exit starts), 31 at most between two passes.
#include "ktest.h"

#include <atomic>
#include <thread>

namespace {

constexpr int kPending = OS_POST_QUEUE - 1; // requests that can wait in the ring

MboxDescr* g_mb;
int        g_next;   // the value of the next message a handler puts
int        g_perIsr; // messages each handler puts

void PutSome(void) {
  for (int i = 0; i < g_perIsr; ++i) MBXput(g_mb, MbxWord(++g_next), 0);
}

// Three external interrupts of equal priority, each putting g_perIsr
// messages; raised while interrupts are masked they are taken in number order
// once unmasked, and only the first one's exit enters the kernel.
constexpr int kIrqs[] = {7, 8, 9};
void RaiseMasked(void) {
  for (int irq : kIrqs) G_OSisrTbl[irq + 1] = PutSome;
  int was = OSintCtrl(0);
  for (int irq : kIrqs) SIMirqRaise(SIM_EXC_IRQ0 + irq);
  OSintCtrl(was);
}
void RaiseOne(void) { HTasIsr(PutSome); }

std::vector<MbxWord> Drain() {
  std::vector<MbxWord> got;
  MbxWord m = 0;
  while (MBXget(g_mb, &m, 0) == 0) got.push_back(m);
  return got;
}

// ---- Up to 31 requests before the kernel runs -------------------------------------

struct BatchCase {
  const char* name;
  void (*raise)(void);
  int perIsr;    // requests made by each handler
  int handlers;  // handlers that run before the kernel does
  int rounds;    // batches, the ring wrapping in the second one
  bool fatal;
};

class Batch : public Kernel, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(Batch, AllCarriedOutInOrder) {
  const BatchCase& c = GetParam();
  g_mb     = KTmbox(kPending);
  g_perIsr = c.perIsr;
  if (c.fatal) {
    EXPECT_EXIT(c.raise(), ::testing::ExitedWithCode(OS_FATAL_EXIT),
                "Tovrin fatal stop: interrupt request queue full");
    return;
  }
  for (int round = 0; round < c.rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int first = g_next + 1;
    c.raise();
    EXPECT_EQ(g_PostQueueRd, g_PostQueueWrt) << "all carried out at the handlers' exit";
    std::vector<MbxWord> want;
    for (int i = 0; i < c.perIsr * c.handlers; ++i) want.push_back(MbxWord(first + i));
    EXPECT_EQ(Drain(), want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, Batch,
    ::testing::Values(BatchCase{"one_handler_31", RaiseOne, kPending, 1, 1, false},
                      BatchCase{"one_handler_31_ring_wraps", RaiseOne, kPending, 1, 3, false},
                      BatchCase{"masked_handlers_3x10", RaiseMasked, 10, 3, 2, false},
                      BatchCase{"one_handler_32", RaiseOne, kPending + 1, 1, 1, true},
                      BatchCase{"masked_handlers_3x11", RaiseMasked, 11, 3, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Requests made while a task-level call runs -------------------------------------

// The kernel counts a task-level call as running from the moment G_OSstate[2]
// is set (as the CMSIS-RTOS layer sets it before it calls): an interrupt exit
// then leaves the queued requests to that call, which carries them out after
// its own operation and before it returns.
struct InCallCase {
  const char* name;
  void (*isr)(void);
  int (*call)(void);
  int         result;
  std::vector<MbxWord> mailbox; // what it holds afterwards
  int         count;            // g_sem's count afterwards
};

SemaDescr* g_sem;
void PutTwoAndThree(void) {
  MBXput(g_mb, 2, 0);
  MBXput(g_mb, 3, 0);
}
void PutFive(void) { MBXput(g_mb, 5, 0); }
void PostSem(void) { Tovrin(OPER_SEM_POST, g_sem, 0); }

class InCall : public Kernel, public ::testing::WithParamInterface<InCallCase> {};

TEST_P(InCall, CarriedOutAfterTheOwnOperationBeforeReturn) {
  const InCallCase& c = GetParam();
  g_mb  = KTmbox(8);
  g_sem = KTsema(0);
  G_OSstate[2] = 1;
  HTasIsr(c.isr);
  ASSERT_NE(g_PostQueueRd, g_PostQueueWrt) << "left to the call";
  EXPECT_EQ(c.call(), c.result);
  EXPECT_EQ(g_PostQueueRd, g_PostQueueWrt);
  EXPECT_EQ(G_OSstate[2], 0);
  EXPECT_EQ(Drain(), c.mailbox);
  EXPECT_EQ(g_sem->Count, c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, InCall,
    ::testing::Values(
        InCallCase{"put_first", PutTwoAndThree, [] { return MBXput(g_mb, 1, 0); }, 0, {1, 2, 3}, 0},
        InCallCase{"get_finds_it_empty", PutFive, [] { MbxWord m = 0; return MBXget(g_mb, &m, 0); }, 1, {5}, 0},
        InCallCase{"wait_before_the_post", PostSem, [] { return KTwait(g_sem, 0); }, 1, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The same with interrupts that really come at any moment: a host thread
// raises them while A&E makes one kernel call after another. Whatever a
// handler queued must be carried out by the time the call returns, or at the
// exit of the interrupt itself when no call runs.
constexpr int kIrqAsync = 10;
std::atomic<int>  g_made, g_calls;
std::atomic<int>  g_duringFirstPass, g_duringFinish;

void CountAndPost(void) {
  if (G_OSstate[3]) {
    ++g_duringFinish;
  } else if (G_OSstate[2]) {
    ++g_duringFirstPass;
  }
  ++g_made;
  Tovrin(OPER_SEM_POST, g_sem, 0);
}

TEST_F(Kernel, AsyncRequestsNeverOutliveACall) {
  g_sem = KTsema(0);
  G_OSisrTbl[kIrqAsync + 1] = CountAndPost;
  int taken = 0;
  long calls = 0;
  {
    // One interrupt at a time, and never two without a call of A&E in between.
    KTraiser raiser(kIrqAsync, g_made, g_calls);
    // Until enough interrupts came in the middle of a call, both in its first
    // pass and while it was finishing (calls is only a guard).
    for (; calls < 50'000'000 && (g_duringFirstPass < 200 || g_duringFinish < 20); ++calls) {
      // Now and then the host processor goes to the raiser, which a loaded
      // host would otherwise starve.
      if ((calls & 63) == 0) std::this_thread::yield();
      // A call with nothing to do of its own still runs the whole pass (the
      // quick pass leaves event operations to it); the wait is often quick.
      Tovrin(OPER_EVT_SET, G_OStaskNow, 0);
      taken += KTwait(g_sem, 0) == 0;
      ++g_calls;
      int was = OSintCtrl(0);
      const bool drained = g_PostQueueRd == g_PostQueueWrt;
      const int made = g_made;
      const int count = g_sem->Count;
      OSintCtrl(was);
      if (!drained || taken + count != made) {
        ADD_FAILURE() << "a request outlived call " << calls << ": made " << made << ", carried out "
                      << taken + count;
        break;
      }
    }
  }
  EXPECT_GE(g_duringFirstPass, 200) << "too few interrupts inside a call to prove anything";
  EXPECT_GE(g_duringFinish, 20) << "too few interrupts while a call was finishing";
  RecordProperty("calls", int(calls));
}

#if OS_TIMER_SERVICE
// One long pass that keeps taking requests: a timer callback, which runs in
// the pass, touches a device whose interrupt asks for the timer to be served
// again, 40 times. Never more than two requests wait at once; the pass has
// carried out the others, so the ring must not count them as occupied.
constexpr int kChain = 40;
TimerDescr g_timer;
int        g_fired;

void RearmFromIsr(void) {
  if (g_fired >= kChain) return;
  Tovrin(OPER_TIMER_ARM, &g_timer, 0); // due at once
  Tovrin(OPER_TIMER, nullptr, 0);      // serve it, as the tick would
}
void TimerFires(int) {
  ++g_fired;
  HTasIsr(RearmFromIsr);
}

TEST_F(Kernel, LongPassFreesTheEntriesItTook) {
  g_timer.TimerOper = TIMER_CALL;
  g_timer.TimerFct  = TimerFires;
  ASSERT_EQ(Tovrin(OPER_TIMER_ARM, &g_timer, 0), 0);
  ASSERT_EQ(Tovrin(OPER_TIMER, nullptr, 0), 0);
  EXPECT_EQ(g_fired, kChain);
  EXPECT_EQ(g_PostQueueRd, g_PostQueueWrt);
}
#endif

// ---- Entering the kernel at the outermost interrupt exit ------------------------

// A less urgent task runs; a handler posts a semaphore on which a more urgent
// task waits (from a nested handler in one case). The woken task runs right
// after the outermost handler, before the interrupted task's next step.
constexpr int kIrqInner = 11;

void Post(void) {
  Tovrin(OPER_SEM_POST, g_sem, 0);
  tok("post");
}
void Outer(void) {
  tok("outer");
  if (G_OSisrTbl[kIrqInner + 1] == Post) {
    SIMirqRaise(SIM_EXC_IRQ0 + kIrqInner); // more urgent: taken at once
  } else {
    Post();
  }
  tok("outer-end");
}
void Urgent(int) {
  KTwait(g_sem, -1);
  tok("h");
}
void Interrupted(int) {
  tok("l");
  HTasIsr(Outer);
  tok("l-end");
}

class ExitEntry : public Kernel, public ::testing::WithParamInterface<bool> {};

TEST_P(ExitEntry, WokenTaskRunsBeforeTheInterruptedOne) {
  const bool nested = GetParam();
  g_sem = KTsema(0);
  if (nested) {
    G_OSisrTbl[kIrqInner + 1] = Post;
    SIMirqPriority(SIM_EXC_IRQ0 + kIrqInner, 0);
  }
  KTtask("h", 1, Urgent);
  KTtask("l", 3, Interrupted);
  KTrun(1);
  EXPECT_EQ(g_trace, "l outer post outer-end h l-end");
}

INSTANTIATE_TEST_SUITE_P(Kernel, ExitEntry, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "nested" : "direct"; });

} // namespace
