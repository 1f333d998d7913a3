// Mutex priority inheritance (configuration C): a waiter lends its priority to
// a less urgent owner, one level deep, and every loss of a mutex or of a
// waiter brings the owner back to its base priority or to its remaining
// waiters'. Configurations A and B run the same scenarios and change no
// priority (A's program-set priority aside).
#include "ktest.h"

#include <algorithm>

namespace {

// The scenarios are written for configuration C's levels; A (task levels 1
// to 5) and B (1 to 3) get levels that keep the order each scenario needs.
constexpr int Lv(int c, int a, int b) { return OS_CONFIG_C ? c : OS_CONFIG_A ? a : b; }
constexpr int HI = Lv(2, 2, 1), MID = Lv(4, 3, 2), LOW = Lv(6, 4, 3), LOWER = Lv(7, 5, 3);

// What a priority is expected to be: the inherited value in C, the own one
// elsewhere.
constexpr int Inh(int inherited, int own) { return OS_INHERIT ? inherited : own; }

std::string P(int prio) { return std::to_string(prio); }

int BasePrio(const TaskDescr* t) {
#if OS_INHERIT
  return t->BasePrio;
#else
  return t->Prio;
#endif
}

bool InBlockList(const SemaDescr* s, const TaskDescr* t) {
  for (const TaskDescr* w = s->BlockList; w; w = w->Next)
    if (w == t) return true;
  return false;
}

std::string SortedTokens(const std::string& trace) {
  std::vector<std::string> toks;
  for (size_t at = 0; at < trace.size();) {
    size_t end = trace.find(' ', at);
    if (end == std::string::npos) end = trace.size();
    toks.push_back(trace.substr(at, end - at));
    at = end + 1;
  }
  std::sort(toks.begin(), toks.end());
  std::string s;
  for (const std::string& t : toks) s += (s.empty() ? "" : " ") + t;
  return s;
}

SemaDescr* g_m1;
SemaDescr* g_m2;
SemaDescr* g_go;
TaskDescr* g_w1;
TaskDescr* g_w2;
TaskDescr* g_mid;
std::vector<int> g_ownerPrios; // the owner's priority at the points it records
int g_waitResult;

void RecordPrio() { g_ownerPrios.push_back(G_OStaskNow->Prio); }

// ---- The owner runs at the waiter's priority until it unlocks ---------------

void Waiter1(int) {
  EXPECT_EQ(KTlock(g_m1, -1), 0);
  tok("w");
  KTunlock(g_m1);
}
void Middle(int) { tok("m"); }
void OwnerResumes(int) {
  KTlock(g_m1, -1);
  Tovrin(OPER_TSK_RESUME, g_w1, 0); // the waiter preempts and blocks on m1
  Tovrin(OPER_TSK_RESUME, g_mid, 0);
  tok("o" + P(G_OStaskNow->Prio));
  KTunlock(g_m1);
  tok("o" + P(G_OStaskNow->Prio));
}

TEST_F(Kernel, OwnerRunsAtWaitersPriorityUntilUnlock) {
  g_m1 = KTmutex();
  g_w1  = KTtask("w", HI, Waiter1, 0);
  g_mid = KTtask("m", MID, Middle, 0);
  TaskDescr* o = KTtask("o", LOW, OwnerResumes);
  KTrun(1);
  // Raised, the owner finishes its work before the middle task; without
  // inheritance the middle task runs first and the waiter waits for both.
  EXPECT_EQ(g_trace, OS_INHERIT ? "o" + P(HI) + " w m o" + P(LOW) : "m o" + P(LOW) + " w o" + P(LOW));
  EXPECT_EQ(o->Prio, LOW);
  EXPECT_EQ(BasePrio(o), LOW);
  EXPECT_EQ(g_m1->Count, 1);
}

// ---- What the owner drops to at each unlock ----------------------------------

// The owner (LOW) holds m1 and m2; waiters block on them at the given levels
// (0: none), then the owner unlocks m1 and m2 and records its priority before
// and after each unlock.
struct ReleaseCase {
  const char*      name;
  int              waiter1, waiter2;
  std::vector<int> prios; // in configuration C
};

// w1 locks m1, w2 locks m2.
void LockOwnMutex(int) {
  SemaDescr* m = G_OStaskNow == g_w1 ? g_m1 : g_m2;
  EXPECT_EQ(KTlock(m, -1), 0);
  KTunlock(m);
}
void OwnerOfTwo(int) {
  KTlock(g_m1, -1);
  KTlock(g_m2, -1);
  if (g_w2) Tovrin(OPER_TSK_RESUME, g_w2, 0);
  if (g_w1) Tovrin(OPER_TSK_RESUME, g_w1, 0);
  RecordPrio();
  KTunlock(g_m1);
  RecordPrio();
  KTunlock(g_m2);
  RecordPrio();
}

class Release : public Kernel, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(Release, OwnerFallsBackToBaseOrRemainingWaiters) {
  const ReleaseCase& c = GetParam();
  g_m1 = KTmutex();
  g_m2 = KTmutex();
  g_w1 = c.waiter1 ? KTtask("w1", c.waiter1, LockOwnMutex, 0) : nullptr;
  g_w2 = c.waiter2 ? KTtask("w2", c.waiter2, LockOwnMutex, 0) : nullptr;
  TaskDescr* o = KTtask("o", LOW, OwnerOfTwo);
  KTrun(1);
  std::vector<int> want = c.prios;
  if (!OS_INHERIT) want.assign(want.size(), LOW);
  EXPECT_EQ(g_ownerPrios, want);
  EXPECT_EQ(o->Prio, LOW);
  EXPECT_EQ(o->MutexHeld, nullptr);
  EXPECT_EQ(g_m1->Count, 1);
  EXPECT_EQ(g_m2->Count, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, Release,
    ::testing::Values(ReleaseCase{"waiter_on_first", HI, 0, {HI, LOW, LOW}},
                      // A final unlock without waiters keeps what the other
                      // mutex's waiter lends.
                      ReleaseCase{"waiter_on_second", 0, HI, {HI, HI, LOW}},
                      ReleaseCase{"less_urgent_waiter_remains", HI, MID, {HI, MID, LOW}},
                      ReleaseCase{"more_urgent_waiter_remains", MID, HI, {HI, HI, LOW}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A chain: the raise goes one level deep ----------------------------------

// x holds m1 and waits for m2, held by y; z waits for m2 too; then t1 blocks
// on m1. Only x is raised (and re-sorted in m2's list before z); y keeps what
// it had. With plain waits on m2 nobody lends y anything, so y stays at its
// own level; with locks, x and z have lent y z's level before t1 came.
struct ChainCase {
  const char* name;
  int         m2Wait; // how x and z wait for m2
  int         yBefore;
};

constexpr int T1 = Lv(1, 1, 1), Z = Lv(3, 2, 2), X = Lv(5, 3, 3), Y = Lv(8, 5, 3);
int g_m2Wait;

void ChainY(int) {
  KTlock(g_m2, -1);
  KTwait(g_go, -1);
  KTunlock(g_m2);
}
void ChainX(int) {
  KTlock(g_m1, -1);
  EXPECT_EQ(Tovrin(g_m2Wait, g_m2, -1), 0);
  EXPECT_EQ(g_m2->Owner, G_OStaskNow);
  KTunlock(g_m2);
  KTunlock(g_m1);
}
void ChainZ(int) {
  EXPECT_EQ(Tovrin(g_m2Wait, g_m2, -1), 0);
  KTunlock(g_m2);
}
void ChainT1(int) {
  EXPECT_EQ(KTlock(g_m1, -1), 0);
  KTunlock(g_m1);
}

class Chain : public Kernel, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(Chain, OnlyTheDirectOwnerIsRaised) {
  const ChainCase& c = GetParam();
  g_m1 = KTmutex();
  g_m2 = KTmutex();
  g_go = KTsema(0);
  g_m2Wait = c.m2Wait;
  TaskDescr* y = KTtask("y", Y, ChainY);
  KTrun(1);
  TaskDescr* x = KTtask("x", X, ChainX);
  KTrun(1);
  TaskDescr* z = KTtask("z", Z, ChainZ);
  KTrun(1);
  ASSERT_EQ(KTblocked(g_m2), "z x");
  ASSERT_EQ(y->Prio, c.yBefore);

  TaskDescr* t1 = KTtask("t1", T1, ChainT1);
  KTrun(1);
  ASSERT_EQ(t1->BlockedOn, g_m1);
  EXPECT_EQ(x->Prio, Inh(T1, X));
  EXPECT_EQ(KTblocked(g_m2), OS_INHERIT ? "x z" : "z x");
  EXPECT_EQ(y->Prio, c.yBefore) << "the raise does not reach the second owner";

  KTpost(g_go);
  KTrun(2);
  for (TaskDescr* t : {t1, x, y, z}) {
    EXPECT_EQ(t->Prio, BasePrio(t)) << t->TaskName;
    EXPECT_TRUE(TSKparked(t)) << t->TaskName;
  }
  EXPECT_EQ(g_m1->Count, 1);
  EXPECT_EQ(g_m2->Count, 1);
}

INSTANTIATE_TEST_SUITE_P(Kernel, Chain,
                         ::testing::Values(ChainCase{"locks", OPER_MTX_LOCK, Inh(Z, Y)},
                                           ChainCase{"plain_waits", OPER_SEM_WAIT, Y}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A waiter times out: no inherited priority sticks ---------------------------

// The owner (LOW) holds m1 (and m2 with a waiter at MID in some cases); a
// waiter at HI locks m1 with a timeout of 5 ticks and raises it. The timeout
// comes while the owner is ready (it advances the ticks itself) or blocked
// (on a semaphore). The owner then falls back at once, and later unlocks.
struct TimeoutCase {
  const char* name;
  bool        ownerBlocked;
  bool        secondWaiter;
};

constexpr int kTimeout = 5;

void TimedWaiter(int) {
  g_waitResult = KTlock(g_m1, kTimeout);
  tok("w" + P(g_waitResult));
}
void OwnerTimeout(int) {
  KTlock(g_m1, -1);
  KTlock(g_m2, -1);
  if (g_w2) Tovrin(OPER_TSK_RESUME, g_w2, 0);
  Tovrin(OPER_TSK_RESUME, g_w1, 0);
  if (G_OStaskNow->StartArg) {
    KTwait(g_go, -1);
  } else {
    for (int i = 0; i < 100 && g_trace.empty(); ++i) SIMtickAdvance(1); // until the waiter gave up
  }
  RecordPrio();
  KTunlock(g_m1);
  RecordPrio();
  KTunlock(g_m2);
  RecordPrio();
}

class WaiterTimeout : public Kernel, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(WaiterTimeout, OwnerFallsBackAtOnce) {
  const TimeoutCase& c = GetParam();
  g_m1 = KTmutex();
  g_m2 = KTmutex();
  g_go = KTsema(0);
  g_w1 = KTtask("w1", HI, TimedWaiter, 0);
  g_w2 = c.secondWaiter ? KTtask("w2", MID, LockOwnMutex, 0) : nullptr;
  TaskDescr* o = KTtask("o", LOW, OwnerTimeout, 0);
  o->StartArg = c.ownerBlocked;
  Tovrin(OPER_TSK_RESUME, o, 0);
  const int fallBack = Inh(c.secondWaiter ? MID : LOW, LOW);
  if (c.ownerBlocked) {
    KTrun(1);
    ASSERT_EQ(o->BlockedOn, g_go);
    EXPECT_EQ(o->Prio, Inh(HI, LOW));
    KTrun(kTimeout + 1);
    EXPECT_EQ(g_trace, "w1");
    EXPECT_EQ(o->Prio, fallBack) << "the owner, still blocked, keeps no priority of a departed waiter";
    EXPECT_EQ(o->BlockedOn, g_go);
    KTpost(g_go);
  }
  KTrun(4 * kTimeout);
  EXPECT_EQ(g_trace, "w1");
  EXPECT_EQ(g_waitResult, 1);
  EXPECT_EQ(g_w1->TimedOut, 0);
  EXPECT_EQ(g_w1->MutexHeld, nullptr);
  // After the timeout, after the unlock of m1 (no waiter left on it), after
  // the unlock of m2.
  EXPECT_EQ(g_ownerPrios, (std::vector<int>{fallBack, fallBack, LOW}));
  EXPECT_EQ(o->Prio, LOW);
  EXPECT_EQ(g_m1->Count, 1);
  EXPECT_EQ(g_m2->Count, 1);
}

INSTANTIATE_TEST_SUITE_P(Kernel, WaiterTimeout,
                         ::testing::Values(TimeoutCase{"owner_ready", false, false},
                                           TimeoutCase{"owner_ready_second_waiter", false, true},
                                           TimeoutCase{"owner_blocked", true, false},
                                           TimeoutCase{"owner_blocked_second_waiter", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The program sets the priority of an owner ---------------------------------

// The owner (LOW) holds m1, a waiter at HI blocks on it, and the program sets
// the owner's priority while it is ready. In C the owner keeps the waiter's
// level while that is more urgent (the set value becomes its base), in A it
// takes the set value at once, in B nothing changes.
struct SetCase {
  const char* name;
  int         to;
  int         holding; // in C, while the waiter waits
};

void OwnerPreempted(int) {
  KTlock(g_m1, -1);
  Tovrin(OPER_TSK_RESUME, g_w1, 0);
  SIMtickAdvance(1); // A&E wakes up and preempts the owner, which stays ready
  RecordPrio();
  KTunlock(g_m1);
  RecordPrio();
}

class SetWhileHolding : public Kernel, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetWhileHolding, BaseTakesTheValueInheritanceKeepsTheLevel) {
  const SetCase& c = GetParam();
  g_m1 = KTmutex();
  g_w1 = KTtask("w1", HI, Waiter1, 0);
  TaskDescr* o = KTtask("o", LOW, OwnerPreempted, 0);
  // The owner locks and lets the waiter block, then is preempted by A&E's
  // wake-up while it is ready.
  Tovrin(OPER_TSK_RESUME, o, 0);
  KTrun(1);
  ASSERT_EQ(g_w1->BlockedOn, g_m1);
  ASSERT_EQ(o->Prio, Inh(HI, LOW));
  ASSERT_EQ(o->BlockedOn, nullptr);

  EXPECT_EQ(Tovrin(OPER_PRIO_SET, o, c.to), 0);
  const int holding = OS_CONFIG_C ? c.holding : OS_CONFIG_A ? c.to : LOW;
  const int after   = OS_PRIO_CHANGE ? c.to : LOW;
  EXPECT_EQ(o->Prio, holding);
  EXPECT_EQ(BasePrio(o), after);
  EXPECT_EQ(o->BlockedOn, nullptr);
  EXPECT_EQ(g_TaskRdy[holding]->LevelTail, o) << "moved to the tail of its level";
  EXPECT_EQ(g_m1->Owner, o);
  EXPECT_EQ(KTblocked(g_m1), "w1");

  KTrun(2);
  EXPECT_EQ(g_ownerPrios, (std::vector<int>{holding, after}));
  EXPECT_EQ(g_trace, "w");
  EXPECT_EQ(o->Prio, after);
}

INSTANTIATE_TEST_SUITE_P(Kernel, SetWhileHolding,
                         ::testing::Values(SetCase{"less_urgent", LOWER, HI},
                                           SetCase{"between", MID, HI},
                                           SetCase{"more_urgent", 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Setting the priority of a blocked owner -------------------------------------

// The owner (LOW) holds m1 (with a waiter at HI in some cases) and blocks on
// another object: a semaphore, or m2 held by y. a and b block there too. The
// program sets the owner's priority: the owner is re-sorted in the object it
// waits on, and never lands in the blocked list of the mutex it holds.
struct BlockedSetCase {
  const char* name;
  bool        onMutex;
  bool        heldWaiter;
  const char* orderBefore; // the object's blocked list in C
  const char* orderAfter;  // in C
};

constexpr int A_ = Lv(3, 3, 1), B_ = Lv(7, 5, 3), SET = Lv(8, 5, 3), YB = Lv(9, 5, 3);
bool g_onMutex;
SemaDescr* WaitObj() { return g_onMutex ? g_m2 : g_go; }

void BlockedOwner(int) {
  KTlock(g_m1, -1);
  if (g_w1) Tovrin(OPER_TSK_RESUME, g_w1, 0);
  EXPECT_EQ(Tovrin(g_onMutex ? OPER_MTX_LOCK : OPER_SEM_WAIT, WaitObj(), -1), 0);
  tok("o");
  if (g_onMutex) KTunlock(g_m2);
  KTunlock(g_m1);
}
void WaitOnObj(int) {
  EXPECT_EQ(Tovrin(g_onMutex ? OPER_MTX_LOCK : OPER_SEM_WAIT, WaitObj(), -1), 0);
  tok(G_OStaskNow->TaskName);
  if (g_onMutex) KTunlock(g_m2);
}

class SetBlockedOwner : public Kernel, public ::testing::WithParamInterface<BlockedSetCase> {};

TEST_P(SetBlockedOwner, ResortedWhereItWaits) {
  const BlockedSetCase& c = GetParam();
  g_onMutex = c.onMutex;
  g_m1 = KTmutex();
  g_m2 = KTmutex();
  g_go = KTsema(0);
  TaskDescr* y = nullptr;
  if (c.onMutex) {
    y = KTtask("y", YB, ChainY);
    KTrun(1);
  }
  g_w1 = c.heldWaiter ? KTtask("w1", HI, Waiter1, 0) : nullptr;
  TaskDescr* o = KTtask("o", LOW, BlockedOwner);
  KTrun(1);
  KTtask("a", A_, WaitOnObj);
  KTrun(1);
  KTtask("b", B_, WaitOnObj);
  KTrun(1);
  SemaDescr* obj = WaitObj();
  ASSERT_EQ(o->BlockedOn, obj);
  EXPECT_EQ(KTblocked(obj), OS_INHERIT ? c.orderBefore : "a o b");

  EXPECT_EQ(Tovrin(OPER_PRIO_SET, o, SET), 0);
  EXPECT_EQ(o->BlockedOn, obj);
  EXPECT_FALSE(InBlockList(g_m1, o)) << "inserted into the blocked list of its own mutex";
  EXPECT_EQ(KTblocked(g_m1), c.heldWaiter ? "w1" : "");
  EXPECT_EQ(KTblocked(obj), OS_INHERIT ? c.orderAfter : OS_CONFIG_A ? "a b o" : "a o b");
  EXPECT_EQ(o->Prio, OS_INHERIT ? (c.heldWaiter ? HI : SET) : OS_CONFIG_A ? SET : LOW);
  if (y) {
    EXPECT_EQ(y->Prio, Inh(c.heldWaiter ? HI : A_, YB)) << "y inherits from its first waiter";
  }

  // Unwind: everyone gets what it waited for, and every priority is the base.
  if (c.onMutex) {
    KTpost(g_go);
  } else {
    for (int i = 0; i < 3; ++i) KTpost(g_go);
  }
  KTrun(2);
  EXPECT_EQ(SortedTokens(g_trace), c.heldWaiter ? "a b o w" : "a b o");
  EXPECT_EQ(o->Prio, OS_PRIO_CHANGE ? SET : LOW);
  if (y) {
    EXPECT_EQ(y->Prio, YB);
  }
  EXPECT_EQ(g_m1->Count, 1);
  EXPECT_EQ(g_m2->Count, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, SetBlockedOwner,
    ::testing::Values(BlockedSetCase{"on_semaphore", false, false, "a o b", "a b o"},
                      BlockedSetCase{"on_semaphore_with_waiter", false, true, "o a b", "o a b"},
                      BlockedSetCase{"on_mutex", true, false, "a o b", "a b o"},
                      BlockedSetCase{"on_mutex_with_waiter", true, true, "o a b", "o a b"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
