// Semaphores and mutexes: what one operation does to a count, an owner and a
// held list; nested locking down and back; the hand-over to the first waiter.
#include "ktest.h"

#include <climits>
#include <cstdio>
#include <tuple>

namespace {

// Every case runs two ways, so that the short path for calls that move no
// task and the full pass must agree. Via the pass: an interrupt handler
// queued a request and left it to the next task-level call (KTqueueRequest),
// so that call runs the pass. Direct: a call of the pass alone first settles
// what the ticks that went by left to account for, so the call finds nothing
// to do but its own operation.
void BeforeTheCall(bool viaPass) {
  if (viaPass) {
    KTqueueRequest();
  } else {
    Tovrin(0, nullptr, 0);
  }
}

std::string Route(bool viaPass) { return viaPass ? "via_pass" : "direct"; }

// ---- One operation on an object in a given state ----------------------------

enum Kind { SEM, MTX };
enum Holder { NONE, SELF, OTHER }; // OTHER: a parked task at priority 1

struct OpCase {
  const char* name;
  Kind        kind;
  int         count;  // before
  Holder      owner;  // before
  int         oper;
  int         arg;
  int         result; // after
  int         countAfter;
  Holder      ownerAfter;
};

SemaDescr* g_obj;
int        g_otherLocks;
void OtherLocks(int) {
  for (int i = 0; i < g_otherLocks; ++i) ASSERT_EQ(KTlock(g_obj, -1), 0);
  // Returning parks the task; it keeps what it holds.
}

class SemaOp : public Kernel, public ::testing::WithParamInterface<std::tuple<OpCase, bool>> {};

TEST_P(SemaOp, ResultCountOwnerHeldList) {
  const OpCase& c = std::get<0>(GetParam());
  TaskDescr* self  = G_OStaskNow;
  TaskDescr* other = nullptr;
  if (c.kind == SEM) {
    g_obj = KTsema(c.count);
  } else {
    g_obj = KTmutex();
    if (c.owner == SELF) {
      for (int n = 1; n > c.count; --n) ASSERT_EQ(KTlock(g_obj, -1), 0);
    } else if (c.owner == OTHER) {
      g_otherLocks = 1 - c.count;
      other = KTtask("other", 1, OtherLocks);
      KTrun(1);
      ASSERT_TRUE(TSKparked(other));
    }
  }
  ASSERT_EQ(g_obj->Count, c.count);
  uint32_t tick = G_OStimCnt;
  BeforeTheCall(std::get<1>(GetParam()));

  EXPECT_EQ(Tovrin(c.oper, g_obj, c.arg), c.result);
  EXPECT_EQ(g_PostQueueRd, g_PostQueueWrt);

  EXPECT_EQ(g_obj->Count, c.countAfter);
  TaskDescr* owner = c.ownerAfter == SELF ? self : c.ownerAfter == OTHER ? other : nullptr;
  EXPECT_EQ(g_obj->Owner, owner);
  // The held lists: the mutex is on its owner's list exactly once, and on
  // nobody else's.
  EXPECT_EQ(self->MutexHeld, c.ownerAfter == SELF ? g_obj : nullptr);
  if (other) {
    EXPECT_EQ(other->MutexHeld, c.ownerAfter == OTHER ? g_obj : nullptr);
    EXPECT_EQ(other->Prio, 1) << "a refused or failed call lends no priority";
  }
  EXPECT_EQ(g_obj->HeldNext, nullptr);
  // Nobody blocked, no timeout entered, no time passed.
  EXPECT_EQ(g_obj->BlockList, nullptr);
  EXPECT_EQ(self->BlockedOn, nullptr);
  EXPECT_EQ(self->TimeoutPrev, nullptr);
  EXPECT_EQ(self->TimedOut, 0);
  EXPECT_EQ(G_OStimCnt, tick);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, SemaOp,
    ::testing::Combine(::testing::Values(
        OpCase{"sem_take", SEM, 3, NONE, OPER_SEM_WAIT, 0, 0, 2, NONE},
        OpCase{"sem_take_last_with_timeout", SEM, 1, NONE, OPER_SEM_WAIT, 5, 0, 0, NONE},
        OpCase{"sem_empty_arg0_changes_nothing", SEM, 0, NONE, OPER_SEM_WAIT, 0, 1, 0, NONE},
        OpCase{"sem_wait_all_drops_the_rest", SEM, 5, NONE, OPER_SEM_WAIT_ALL, 0, 0, 0, NONE},
        OpCase{"sem_wait_all_last_token", SEM, 1, NONE, OPER_SEM_WAIT_ALL, -1, 0, 0, NONE},
        OpCase{"sem_wait_all_empty_arg0", SEM, 0, NONE, OPER_SEM_WAIT_ALL, 0, 1, 0, NONE},
        OpCase{"sem_post", SEM, 0, NONE, OPER_SEM_POST, 0, 0, 1, NONE},
        OpCase{"sem_post_to_max", SEM, INT_MAX - 1, NONE, OPER_SEM_POST, 0, 0, INT_MAX, NONE},
        OpCase{"sem_post_at_max_is_lost", SEM, INT_MAX, NONE, OPER_SEM_POST, 0, 0, INT_MAX, NONE},
        OpCase{"mtx_lock_free", MTX, 1, NONE, OPER_MTX_LOCK, 0, 0, 0, SELF},
        OpCase{"mtx_lock_again", MTX, 0, SELF, OPER_MTX_LOCK, 0, 0, -1, SELF},
        OpCase{"mtx_lock_third_time", MTX, -1, SELF, OPER_MTX_LOCK, -1, 0, -2, SELF},
        OpCase{"mtx_unlock_nested", MTX, -2, SELF, OPER_MTX_UNLOCK, 0, 0, -1, SELF},
        OpCase{"mtx_unlock_last", MTX, 0, SELF, OPER_MTX_UNLOCK, 0, 0, 1, NONE},
        OpCase{"mtx_held_by_other_arg0", MTX, 0, OTHER, OPER_MTX_LOCK, 0, 1, 0, OTHER},
        OpCase{"mtx_nested_by_other_arg0", MTX, -1, OTHER, OPER_MTX_LOCK, 0, 1, -1, OTHER},
        OpCase{"mtx_unlock_free_refused", MTX, 1, NONE, OPER_MTX_UNLOCK, 0, 1, 1, NONE},
        OpCase{"mtx_unlock_others_refused", MTX, 0, OTHER, OPER_MTX_UNLOCK, 0, 1, 0, OTHER},
        OpCase{"mtx_unlock_others_nested_refused", MTX, -1, OTHER, OPER_MTX_UNLOCK, 0, 1, -1, OTHER}),
                       ::testing::Bool()),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + Route(std::get<1>(info.param)); });

// An unlock by a task that does not own the mutex leaves its waiters alone.
TaskDescr* g_waiter;
void LockAndSay(int) {
  tok(std::to_string(KTlock(g_obj, -1)));
  KTunlock(g_obj);
}

TEST_F(Kernel, UnlockByNonOwnerLeavesWaitersBlocked) {
  g_obj = KTmutex();
  g_otherLocks = 1;
  TaskDescr* other = KTtask("other", 1, OtherLocks);
  KTrun(1);
  g_waiter = KTtask("w", 2, LockAndSay);
  KTrun(1);
  ASSERT_EQ(g_waiter->BlockedOn, g_obj);

  EXPECT_EQ(KTunlock(g_obj), 1);
  EXPECT_EQ(g_obj->Owner, other);
  EXPECT_EQ(g_obj->Count, 0);
  EXPECT_EQ(KTblocked(g_obj), "w");
  KTrun(1);
  EXPECT_EQ(g_trace, "") << "the waiter must not have been handed the mutex";
}

// ---- Nested locks: 1, 0, -1, -2 and back -------------------------------------

class Nesting : public Kernel, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(Nesting, DownAndBack) {
  const bool withWaiter = std::get<0>(GetParam());
  const bool viaPass    = std::get<1>(GetParam());
  TaskDescr* self = G_OStaskNow;
  g_obj = KTmutex();
  for (int want : {0, -1, -2}) {
    BeforeTheCall(viaPass);
    ASSERT_EQ(KTlock(g_obj, 0), 0);
    EXPECT_EQ(g_obj->Count, want);
    EXPECT_EQ(g_obj->Owner, self);
    EXPECT_EQ(self->MutexHeld, g_obj);
    ASSERT_EQ(g_obj->HeldNext, nullptr) << "pushed on the held list once only";
  }
  if (withWaiter) {
    g_waiter = KTtask("w", 1, LockAndSay);
    KTrun(1);
    ASSERT_EQ(g_waiter->BlockedOn, g_obj);
  }
  for (int want : {-1, 0}) {
    BeforeTheCall(viaPass);
    ASSERT_EQ(KTunlock(g_obj), 0);
    EXPECT_EQ(g_obj->Count, want);
    EXPECT_EQ(g_obj->Owner, self) << "a nested unlock changes no ownership";
    EXPECT_EQ(self->MutexHeld, g_obj);
  }
  if (withWaiter) {
    EXPECT_EQ(g_waiter->BlockedOn, g_obj);
  }

  BeforeTheCall(viaPass);
  ASSERT_EQ(KTunlock(g_obj), 0);
  EXPECT_EQ(self->MutexHeld, nullptr);
  if (withWaiter) {
    // Handed over: still locked once, now by the waiter.
    EXPECT_EQ(g_obj->Count, 0);
    EXPECT_EQ(g_obj->Owner, g_waiter);
    EXPECT_EQ(g_waiter->MutexHeld, g_obj);
    EXPECT_EQ(g_waiter->BlockedOn, nullptr);
    EXPECT_EQ(g_obj->BlockList, nullptr);
    KTrun(1);
    EXPECT_EQ(g_trace, "0");
    EXPECT_EQ(g_obj->Count, 1);
  } else {
    EXPECT_EQ(g_obj->Count, 1);
    EXPECT_EQ(g_obj->Owner, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernel, Nesting, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "with_waiter_" : "free_") +
                                  Route(std::get<1>(info.param));
                         });

// ---- Hand-over to the waiters in priority order -------------------------------

// Tasks "t0", "t1", ... block one after the other (in index order) on one
// object; every post or final unlock goes to the most urgent waiter, the
// earliest of equal priority.
struct OrderCase {
  const char*      name;
  Kind             kind;
  std::vector<int> prios;
  const char*      order; // blocked list, and the order in which they are served
};

void WaitThenSay(int) {
  EXPECT_EQ(KTwait(g_obj, -1), 0);
  tok(G_OStaskNow->TaskName);
}
void LockSayUnlock(int) {
  EXPECT_EQ(KTlock(g_obj, -1), 0);
  tok(G_OStaskNow->TaskName);
  EXPECT_EQ(KTunlock(g_obj), 0);
}

class HandOver : public Kernel, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(HandOver, FirstWaiterByPriorityThenArrival) {
  const OrderCase& c = GetParam();
  static char names[8][4];
  std::vector<TaskDescr*> t;
  g_obj = c.kind == SEM ? KTsema(0) : KTmutex();
  if (c.kind == MTX) {
    ASSERT_EQ(KTlock(g_obj, -1), 0);
  }
  for (size_t i = 0; i < c.prios.size(); ++i) {
    snprintf(names[i], sizeof names[i], "t%d", int(i));
    t.push_back(KTtask(names[i], c.prios[i], c.kind == SEM ? WaitThenSay : LockSayUnlock));
    KTrun(1); // it blocks before the next one is made
  }
  EXPECT_EQ(KTblocked(g_obj), c.order);

  if (c.kind == SEM) {
    // One post at a time: the token goes straight to the first waiter.
    for (size_t i = 0; i < t.size(); ++i) {
      TaskDescr* first = g_obj->BlockList;
      ASSERT_EQ(KTpost(g_obj), 0);
      EXPECT_EQ(g_obj->Count, 0);
      EXPECT_EQ(first->BlockedOn, nullptr);
      KTrun(1);
    }
  } else {
    // One unlock: each owner's unlock hands the mutex to the next waiter.
    TaskDescr* first = g_obj->BlockList;
    ASSERT_EQ(KTunlock(g_obj), 0);
    EXPECT_EQ(g_obj->Owner, first);
    EXPECT_EQ(g_obj->Count, 0);
    EXPECT_EQ(first->MutexHeld, g_obj);
    KTrun(1);
    EXPECT_EQ(g_obj->Count, 1);
    EXPECT_EQ(g_obj->Owner, nullptr);
  }
  EXPECT_EQ(g_trace, c.order);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, HandOver,
    ::testing::Values(OrderCase{"sem_equal", SEM, {2, 2, 2}, "t0 t1 t2"},
                      OrderCase{"sem_by_priority", SEM, {3, 1, 2}, "t1 t2 t0"},
                      OrderCase{"sem_mixed", SEM, {3, 2, 3, 2}, "t1 t3 t0 t2"},
                      OrderCase{"mtx_equal", MTX, {2, 2, 2}, "t0 t1 t2"},
                      OrderCase{"mtx_by_priority", MTX, {3, 1, 2}, "t1 t2 t0"},
                      OrderCase{"mtx_mixed", MTX, {3, 2, 3, 2}, "t1 t3 t0 t2"}),
    [](const auto& info) { return std::string(info.param.name); });

// A "take all" that had to wait is woken by one post, which leaves nothing.
void WaitAll(int) { tok(std::to_string(Tovrin(OPER_SEM_WAIT_ALL, g_obj, 10))); }

TEST_F(Kernel, WaitAllBlocksAndIsWokenByOnePost) {
  g_obj = KTsema(0);
  g_waiter = KTtask("w", 1, WaitAll);
  KTrun(1);
  ASSERT_EQ(g_waiter->BlockedOn, g_obj);
  ASSERT_EQ(KTpost(g_obj), 0);
  EXPECT_EQ(g_obj->Count, 0);
  KTrun(1);
  EXPECT_EQ(g_trace, "0");
  EXPECT_EQ(g_obj->Count, 0);
}

} // namespace
