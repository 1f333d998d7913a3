// Timeouts: the list by expiry (equal expiries newest first, across the wrap
// of the tick counter), expiry at the n-th tick, release before expiry, for
// every kind of wait.
#include "ktest.h"

#include <algorithm>

namespace {

// An empty list gives an empty string; otherwise the names stand in list order with one space
// between them. Only the forward links are followed.
std::string TimeoutListNames() {
  std::string names;
  for (const TaskDescr* t = g_TimeOutList; t; t = t->TimeoutNext) {
    if (!names.empty()) names += ' ';
    names += t->TaskName;
  }
  return names;
}

// ---- Several waiters from the same tick -------------------------------------

// Tasks "t0", "t1", ... (one priority) wait on a semaphore that nobody posts,
// with the given timeouts, in index order and in the same tick; the tick
// counter may be set first to start near a wrap.
struct OrderCase {
  const char*      name;
  // When false, the tick counter keeps the value the kernel has reached and start is not used.
  bool             setStart;
  uint32_t         start;
  // Entry i belongs to task "t" + i, which reads it through g_timeouts.
  std::vector<int> timeouts;
  const char*      list;  // the timeout list
  const char*      woken; // name@ticks waited, in the order they ran
};

SemaDescr*       g_never;
std::vector<int> g_timeouts;

// The task finds its timeout by the one digit in its name, so a case can have at most ten tasks.
// The difference of the unsigned tick counts stays right across a wrap: from 0xFFFFFFF0 to
// 0x00000010 it is 32.
void WaitAndSay(int) {
  const int me = G_OStaskNow->TaskName[1] - '0';
  const uint32_t start = G_OStimCnt;
  EXPECT_EQ(KTwait(g_never, g_timeouts[me]), 1);
  tok(std::string(G_OStaskNow->TaskName) + "@" + std::to_string(G_OStimCnt - start));
}

class TimeoutOrder : public Kernel, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(TimeoutOrder, ListAndExpiry) {
  const OrderCase& c = GetParam();
  static const char* const names[] = {"t0", "t1", "t2"};
  g_never    = KTsema(0);
  g_timeouts = c.timeouts;
  // The counter must be set before any task waits, because each expiry is computed from it.
  if (c.setStart) G_OStimCnt = c.start;
  const uint32_t start = G_OStimCnt;
  std::vector<TaskDescr*> t;
  for (size_t i = 0; i < c.timeouts.size(); ++i) t.push_back(KTtask(names[i], 1, WaitAndSay));
  KTrun(1); // they all block at tick start, before the tick advances

  EXPECT_EQ(TimeoutListNames(), c.list);
  for (size_t i = 0; i < t.size(); ++i) {
    // The sum wraps as the counter does: 0xFFFFFFF0 + 32 gives 0x00000010.
    EXPECT_EQ(t[i]->TimeoutExpiry, start + uint32_t(c.timeouts[i])) << names[i];
    // The flag is already 1 while the task waits. A release clears it and an expiry leaves it,
    // which makes the call return 0 or 1.
    EXPECT_EQ(t[i]->TimedOut, 1) << names[i];
  }
  int longest = 0;
  for (int n : c.timeouts) longest = std::max(longest, n);
  // One tick has passed already, so this runs one tick beyond the last expiry.
  KTrun(longest);
  EXPECT_EQ(g_trace, c.woken);
  EXPECT_EQ(g_TimeOutList, nullptr);
  EXPECT_EQ(g_TimeOutChkBusy, 0);
}

// For {10, 10, 5}, t1 goes in front of t0 at the equal expiry and t2 in front of both. In
// wrap_between_expiries the expiries of t1, t2 and t0 are 0xFFFFFFF8, 0 and 0x10, so comparing
// plain unsigned values would put t1 last. In sign_change they are 0x7FFFFFF8, 0x80000000 and
// 0x80000010, where comparing them as signed values would put t1 last as well.
INSTANTIATE_TEST_SUITE_P(
    Kernel, TimeoutOrder,
    ::testing::Values(
        OrderCase{"equal_and_different", false, 0, {10, 10, 5}, "t2 t1 t0", "t2@5 t1@10 t0@10"},
        OrderCase{"all_equal_newest_first", false, 0, {3, 3, 3}, "t2 t1 t0", "t2@3 t1@3 t0@3"},
        OrderCase{"ascending", false, 0, {2, 4, 6}, "t0 t1 t2", "t0@2 t1@4 t2@6"},
        OrderCase{"wrap_16_ticks_ahead", true, 0xFFFFFFF0u, {32}, "t0", "t0@32"},
        OrderCase{"wrap_between_expiries", true, 0xFFFFFFF0u, {32, 8, 16}, "t1 t2 t0", "t1@8 t2@16 t0@32"},
        OrderCase{"wrap_on_next_tick", true, 0xFFFFFFFFu, {3, 2}, "t1 t0", "t1@2 t0@3"},
        OrderCase{"sign_change", true, 0x7FFFFFF0u, {32, 8, 16}, "t1 t2 t0", "t1@8 t2@16 t0@32"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- One waiter: expiry or release, for every kind of wait ---------------------

enum WaitKind { SEM, MTX, SLEEP, MBX_GET, MBX_PUT, EVT };

struct WaitCase {
  const char* name;
  WaitKind    kind;
  bool        released; // at the third tick of the wait; else it expires
};

constexpr int kTimeout = 6;
// Must stay below kTimeout, or the wait would expire before Release is called.
constexpr int kRelease = 3;

const WaitCase* g_case;
SemaDescr*      g_obj;
MboxDescr*      g_mbx;
// Starts at -1, which is neither released (0) nor expired (1), so a waiter that never returned is
// noticed.
int             g_result = -1;
uint32_t        g_waited;

// Runs in the waiting task and returns 0 if the wait was released, 1 if it expired. Each kind here
// has its counterpart in Release.
int WaitOnce(TaskDescr* me) {
  switch (g_case->kind) {
    case SEM:
      return KTwait(g_obj, kTimeout);
    case MTX: {
      int r = KTlock(g_obj, kTimeout);
      // Only a lock that was obtained is given back, which leaves the mutex without an owner at
      // the end of a released case.
      if (r == 0) KTunlock(g_obj);
      return r;
    }
    case SLEEP:
      // The task sleeps on its own semaphore; a count left there would end the wait at once.
      me->Priv.Count = 0;
      return Tovrin(OPER_SEM_WAIT, &me->Priv, kTimeout);
    case MBX_GET: {
      MbxWord m = 0;
      int r = MBXget(g_mbx, &m, kTimeout);
      if (r == 0) {
        EXPECT_EQ(m, 7u) << "the message handed straight to the waiting getter";
      }
      return r;
    }
    case MBX_PUT:
      return MBXput(g_mbx, 9, kTimeout);
    case EVT:
      me->Priv.Count = 0;
      me->EvtAND = 0x1;
      me->EvtOR  = 0;
      return Tovrin(OPER_EVT_WAIT, &me->Priv, kTimeout);
  }
  return -1;
}

// Called from A&E while w is blocked. The mailbox calls have timeout 0, so A&E itself does not
// wait in them.
void Release(TaskDescr* w) {
  MbxWord m = 0;
  switch (g_case->kind) {
    case SEM:     KTpost(g_obj); break;
    // A&E is the owner here, having locked the mutex before w was created.
    case MTX:     KTunlock(g_obj); break;
    case SLEEP:   KTpost(&w->Priv); break;
    case MBX_GET: EXPECT_EQ(MBXput(g_mbx, 7, 0), 0); break;
    // Taking out the message 1 makes the room that the waiting put of 9 needs.
    case MBX_PUT: EXPECT_EQ(MBXget(g_mbx, &m, 0), 0); break;
    case EVT:     Tovrin(OPER_EVT_SET, w, 0x1); break;
  }
}

void Waiter(int) {
  const uint32_t start = G_OStimCnt;
  g_result = WaitOnce(G_OStaskNow);
  g_waited = G_OStimCnt - start;
}

class OneTimeout : public Kernel, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(OneTimeout, ExpiresOrIsReleased) {
  const WaitCase& c = GetParam();
  g_case = &c;
  g_obj  = c.kind == MTX ? KTmutex() : KTsema(0);
  g_mbx  = KTmbox(1);
  // A&E takes the mutex first, so that w has to block on it.
  if (c.kind == MTX) {
    ASSERT_EQ(KTlock(g_obj, 0), 0);
  }
  if (c.kind == MBX_PUT) {
    ASSERT_EQ(MBXput(g_mbx, 1, 0), 0); // full
  }
  const uint32_t start = G_OStimCnt;
  TaskDescr* w = KTtask("w", 1, Waiter);
  KTrun(1);
  ASSERT_NE(w->BlockedOn, nullptr);
  EXPECT_EQ(TimeoutListNames(), "w");
  EXPECT_EQ(w->TimedOut, 1);
  EXPECT_EQ(w->TimeoutExpiry, start + kTimeout);

  if (c.released) {
    // With the tick already run this reaches tick 3 of the wait. Release then readies w, which
    // runs only when A&E sleeps in the next KTrun, still before tick 4, so g_waited is 3.
    KTrun(kRelease - 1);
    Release(w);
    EXPECT_EQ(w->BlockedOn, nullptr) << "ready at once";
    EXPECT_EQ(w->TimeoutPrev, nullptr) << "left the list in the same pass";
    EXPECT_EQ(w->TimedOut, 0);
    KTrun(1);
  } else {
    // Ends at tick 7 of the wait, one after the expiry at tick 6.
    KTrun(kTimeout);
  }
  EXPECT_EQ(g_result, c.released ? 0 : 1);
  EXPECT_EQ(g_waited, uint32_t(c.released ? kRelease : kTimeout));
  EXPECT_EQ(g_TimeOutList, nullptr);
  EXPECT_EQ(w->TimeoutPrev, nullptr);
  EXPECT_EQ(w->TimedOut, 0) << "added to the result and cleared";
  EXPECT_EQ(w->EvtAND, 0u);
  EXPECT_TRUE(TSKparked(w));
  if (c.kind == SEM) {
    // A post goes straight to the waiter without leaving a count, and an expired wait does not
    // leave the count negative.
    EXPECT_EQ(g_obj->Count, 0);
  }
  if (c.kind == MTX) {
    // The mutex stayed A&E's after the expiry, or went to w and back.
    EXPECT_EQ(g_obj->Owner, c.released ? nullptr : G_OStaskNow);
    EXPECT_EQ(g_obj->BlockList, nullptr);
  }
  if (c.kind == MBX_PUT) {
    MbxWord m = 0;
    // After an expiry the first message, 1, is still there; after a release it has been taken and
    // 9 follows.
    EXPECT_EQ(MBXget(g_mbx, &m, 0), 0);
    EXPECT_EQ(m, c.released ? 9u : 1u) << "the waiter's message went in only if it was released";
  }
}

INSTANTIATE_TEST_SUITE_P(Kernel, OneTimeout,
                         ::testing::Values(WaitCase{"sem_expires", SEM, false},
                                           WaitCase{"sem_posted", SEM, true},
                                           WaitCase{"mtx_expires", MTX, false},
                                           WaitCase{"mtx_handed_over", MTX, true},
                                           WaitCase{"sleep_expires", SLEEP, false},
                                           WaitCase{"sleep_posted", SLEEP, true},
                                           WaitCase{"mbx_get_expires", MBX_GET, false},
                                           WaitCase{"mbx_get_receives", MBX_GET, true},
                                           WaitCase{"mbx_put_expires", MBX_PUT, false},
                                           WaitCase{"mbx_put_gets_room", MBX_PUT, true},
                                           WaitCase{"evt_expires", EVT, false},
                                           WaitCase{"evt_set", EVT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
