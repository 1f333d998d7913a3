// Giving back an inherited priority (configuration C): what waiters lent is
// withdrawn when they leave, and a priority that came from elsewhere (the
// program's setting, a priority change, starvation help) survives it. Every
// case runs through the quick pass and through the full pass.
#include "ktest.h"

#if OS_INHERIT

namespace {

// ---- Each source of the owner's priority, with each way a loan ends -------------

// The owner O runs at OWN, given to it by its source. It holds m2 (no waiter)
// and m1; W, at HI, locks m1 and lends O its level. Then the loan ends, and O
// gives m1 and m2 back. O's priority is recorded after each step. Starvation
// help is a source of its own: the loan ends the help, so O comes back to
// the priority it had before the help (CREATED), never to the help's.
constexpr int HI = 2, BETWEEN = 3, OWN = 4, LOWER = 6, CREATED = 8;
constexpr int kWait = 5;

enum Source { CREATED_THERE, PRIO_SET, PRIO_CHANGE, HELP };
std::string SourceName(Source s) {
  return s == CREATED_THERE ? "created" : s == PRIO_SET ? "set" : s == PRIO_CHANGE ? "changed" : "helped";
}
enum End {
  HAND_OVER,        // O unlocks m1: W gets it
  TIMEOUT_READY,    // W's lock times out while O runs
  TIMEOUT_BLOCKED,  // W's lock times out while O waits on a semaphore
  SUSPENDED,        // W is suspended while it waits: it still lends
  REPRIO_LOWER,     // W's priority is set below OWN while it waits
  REPRIO_BETWEEN,   // W's priority is set between HI and OWN while it waits
};

struct GiveBackCase {
  const char*      name;
  End              end;
  std::vector<int> prios;  // lent, after the end, after unlocking m1, after unlocking m2
  std::vector<int> helped; // the same when the source is starvation help
};

void PrintTo(const GiveBackCase& c, std::ostream* os) { *os << c.name; }

SemaDescr*       g_m1;
SemaDescr*       g_m2;
SemaDescr*       g_go;
TaskDescr*       g_o;
TaskDescr*       g_w;
End              g_end;
bool             g_viaPass;
bool             g_wDone;
std::vector<int> g_prios;

void Record() { g_prios.push_back(g_o->Prio); }

// A lock or unlock, through the full pass when the case asks for it.
int Call(int oper, SemaDescr* m, int arg) {
  if (g_viaPass) KTqueueRequest();
  return Tovrin(oper, m, arg);
}

void W(int) {
  bool timed = g_end == TIMEOUT_READY || g_end == TIMEOUT_BLOCKED;
  int r = Call(OPER_MTX_LOCK, g_m1, timed ? kWait : -1);
  tok("w" + std::to_string(r));
  if (r == 0) Call(OPER_MTX_UNLOCK, g_m1, 0);
  g_wDone = true;
}

void O(int) {
  // Helped: raised a level a tick while it runs, up to OWN.
  for (int i = 0; i < 100 && G_OStaskNow->Prio > OWN; ++i) SIMtickAdvance(1);
  EXPECT_EQ(G_OStaskNow->Prio, OWN);
  EXPECT_EQ(Call(OPER_MTX_LOCK, g_m2, -1), 0);
  EXPECT_EQ(Call(OPER_MTX_LOCK, g_m1, -1), 0);
  Tovrin(OPER_TSK_RESUME, g_w, 0); // W preempts and blocks on m1
  Record();
  switch (g_end) {
  case HAND_OVER: break;
  case TIMEOUT_READY:
    for (int i = 0; i < 100 && !g_wDone; ++i) SIMtickAdvance(1);
    break;
  case TIMEOUT_BLOCKED: KTwait(g_go, -1); break;
  case SUSPENDED: Tovrin(OPER_TSK_SUSPEND, g_w, -1); break;
  case REPRIO_LOWER: Tovrin(OPER_PRIO_SET, g_w, LOWER); break;
  case REPRIO_BETWEEN: Tovrin(OPER_PRIO_SET, g_w, BETWEEN); break;
  }
  Record();
  EXPECT_EQ(Call(OPER_MTX_UNLOCK, g_m1, 0), 0);
  Record();
  EXPECT_EQ(Call(OPER_MTX_UNLOCK, g_m2, 0), 0);
  Record();
}

class GiveBack : public Kernel,
                 public ::testing::WithParamInterface<std::tuple<Source, GiveBackCase, bool>> {};

TEST_P(GiveBack, OnlyTheLoanIsWithdrawn) {
  const Source        src = std::get<0>(GetParam());
  const GiveBackCase& c   = std::get<1>(GetParam());
  g_viaPass = std::get<2>(GetParam());
  g_end     = c.end;
  g_m1 = KTmutex();
  g_m2 = KTmutex();
  g_go = KTsema(0);
  g_w  = KTtask("W", HI, W, 0);
  g_o  = KTtask("O", src == CREATED_THERE ? OWN : CREATED, O, 0);
  if (src == PRIO_SET) Tovrin(OPER_PRIO_SET, g_o, OWN);
  if (src == PRIO_CHANGE) Tovrin(OPER_PRIO_CHANGE, g_o, OWN);
  if (src == HELP) {
    g_o->StrvCeiling = OWN;
    g_o->StrvWait    = 1;
    g_o->StrvRun     = 1000;
    g_o->RRslice     = 0;
  }
  const int back = src == HELP ? CREATED : OWN;
  Tovrin(OPER_TSK_RESUME, g_o, 0);
  if (c.end == TIMEOUT_BLOCKED) {
    KTrun(kWait + 1 + CREATED - OWN);
    ASSERT_EQ(g_o->BlockedOn, g_go);
    ASSERT_TRUE(g_wDone);
    EXPECT_EQ(g_o->Prio, back) << "blocked, it keeps nothing of the departed waiter";
    KTpost(g_go);
  }
  KTrun(4 * kWait);
  EXPECT_EQ(g_prios, src == HELP ? c.helped : c.prios);
  EXPECT_EQ(g_trace, c.end == TIMEOUT_READY || c.end == TIMEOUT_BLOCKED ? "w1" : "w0");
  EXPECT_EQ(g_o->Prio, back);
  EXPECT_EQ(g_o->BasePrio, back);
  EXPECT_EQ(g_m1->Count, 1);
  EXPECT_EQ(g_m2->Count, 1);
  EXPECT_EQ(g_PostQueueRd, g_PostQueueWrt);
  if (c.end == SUSPENDED) {
    EXPECT_TRUE(TSKparked(g_w)) << "suspended once it gave m1 back";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, GiveBack,
    ::testing::Combine(
        ::testing::Values(CREATED_THERE, PRIO_SET, PRIO_CHANGE, HELP),
        ::testing::Values(
            GiveBackCase{"hand_over", HAND_OVER, {HI, HI, OWN, OWN}, {HI, HI, CREATED, CREATED}},
            GiveBackCase{"timeout_owner_ready", TIMEOUT_READY, {HI, OWN, OWN, OWN}, {HI, CREATED, CREATED, CREATED}},
            GiveBackCase{"timeout_owner_blocked", TIMEOUT_BLOCKED, {HI, OWN, OWN, OWN},
                         {HI, CREATED, CREATED, CREATED}},
            GiveBackCase{"waiter_suspended", SUSPENDED, {HI, HI, OWN, OWN}, {HI, HI, CREATED, CREATED}},
            GiveBackCase{"waiter_set_lower", REPRIO_LOWER, {HI, OWN, OWN, OWN}, {HI, LOWER, CREATED, CREATED}},
            GiveBackCase{"waiter_set_between", REPRIO_BETWEEN, {HI, BETWEEN, OWN, OWN},
                         {HI, BETWEEN, CREATED, CREATED}}),
        ::testing::Bool()),
    [](const auto& info) {
      return SourceName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name +
             (std::get<2>(info.param) ? "_via_pass" : "_direct");
    });

// ---- A final unlock without waiters keeps every priority from elsewhere -----------

// O, at CREATED, gets OWN from its source, then locks and unlocks a mutex that
// nobody waits for, twice (the second time nested).
void LockFree(int) {
  Record();
  Call(OPER_MTX_LOCK, g_m1, -1);
  Call(OPER_MTX_UNLOCK, g_m1, 0);
  Record();
  Call(OPER_MTX_LOCK, g_m1, -1);
  Call(OPER_MTX_LOCK, g_m1, -1);
  Call(OPER_MTX_UNLOCK, g_m1, 0);
  Call(OPER_MTX_UNLOCK, g_m1, 0);
  Record();
}

class FreeMutex : public Kernel, public ::testing::WithParamInterface<std::tuple<Source, bool>> {};

TEST_P(FreeMutex, LockAndUnlockChangeNoPriority) {
  const Source src = std::get<0>(GetParam());
  g_viaPass = std::get<1>(GetParam());
  g_m1 = KTmutex();
  g_o  = KTtask("O", src == CREATED_THERE ? OWN : CREATED, LockFree, 0);
  if (src == PRIO_SET) Tovrin(OPER_PRIO_SET, g_o, OWN);
  if (src == PRIO_CHANGE) Tovrin(OPER_PRIO_CHANGE, g_o, OWN);
  Tovrin(OPER_TSK_RESUME, g_o, 0);
  KTrun(1);
  EXPECT_EQ(g_prios, (std::vector<int>{OWN, OWN, OWN}));
  EXPECT_EQ(g_m1->Count, 1);
  EXPECT_EQ(g_o->MutexHeld, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kernel, FreeMutex,
                         ::testing::Combine(::testing::Values(CREATED_THERE, PRIO_SET, PRIO_CHANGE),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return SourceName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_via_pass" : "_direct");
                         });

// ---- Starvation help ----------------------------------------------------------------

void Busy(int) {
  for (;;) TickWork(1);
}

// The busy task at 5, kept out of the queue and out of rotation.
TaskDescr* BusyAt5(void) {
  TaskDescr* b = KTtask("B", 5, Busy, 0);
  b->StrvCeiling = 5;
  b->RRslice     = 0;
  return b;
}

// P at 7, raised every 10 ticks to 4 by the help, runs 5 ticks there (the
// budget), gets 7 back and starts over: "B30 P5 B30 P5 B5". A lock and unlock
// of a free mutex at each of its ticks leaves that timeline as it is.
void HelpedLocks(int) {
  for (;;) {
    Call(OPER_MTX_LOCK, g_m1, -1);
    TickWork(1);
    Call(OPER_MTX_UNLOCK, g_m1, 0);
  }
}

class HelpAcrossLock : public Kernel, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(HelpAcrossLock, TimelineUnchanged) {
  const bool locks = std::get<0>(GetParam());
  g_viaPass = std::get<1>(GetParam());
  g_m1 = KTmutex();
  TaskDescr* b = BusyAt5();
  TaskDescr* p = KTtask("P", 7, locks ? HelpedLocks : Busy, 0);
  p->StrvCeiling = 4;
  p->StrvWait    = 10;
  p->StrvRun     = 5;
  Tovrin(OPER_TSK_RESUME, p, 0);
  Tovrin(OPER_TSK_RESUME, b, 0);
  uint32_t t0 = G_OStimCnt;
  KTrun(75);
  EXPECT_EQ(TickTurns(t0, 75), "B30 P5 B30 P5 B5");
  EXPECT_EQ(p->Prio, 7);
  EXPECT_EQ(p->BasePrio, 7);
  EXPECT_EQ(KTstarving(), "P:2");
}

INSTANTIATE_TEST_SUITE_P(Kernel, HelpAcrossLock, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "locking" : "not_locking") +
                                  (std::get<1>(info.param) ? "_via_pass" : "_direct");
                         });

// P (7) holds m1; W, at 8, waits for it and lends nothing. The help raises P
// to 4; then the program sets W to 6, more urgent than P's own 7 but not than
// the help's 4: the help goes on. When it ends, P keeps W's 6 while W waits,
// instead of falling behind its own waiter to 7.
void LocksAndWaits(int) {
  Call(OPER_MTX_LOCK, g_m1, -1);
  Tovrin(OPER_TSK_RESUME, g_w, 0);
  KTsleep(1); // W runs and blocks on m1
  for (;;) TickWork(1);
}
void LocksM1(int) {
  tok("w" + std::to_string(Call(OPER_MTX_LOCK, g_m1, -1)));
  Call(OPER_MTX_UNLOCK, g_m1, 0);
}

class HelpEnd : public Kernel, public ::testing::WithParamInterface<bool> {};

TEST_P(HelpEnd, OwnerKeepsWhatItsWaitersLend) {
  g_viaPass = GetParam();
  g_m1 = KTmutex();
  TaskDescr* b = BusyAt5();
  TaskDescr* p = KTtask("P", 7, LocksAndWaits, 0);
  p->StrvCeiling = 4;
  p->StrvWait    = 10;
  p->StrvRun     = 5;
  g_w = KTtask("W", 8, LocksM1, 0);
  Tovrin(OPER_TSK_RESUME, p, 0);
  KTrun(2);
  ASSERT_EQ(KTblocked(g_m1), "W");
  ASSERT_EQ(p->Prio, 7);
  Tovrin(OPER_TSK_RESUME, b, 0);
  for (int i = 0; i < 100 && p->Prio > 4; ++i) KTrun(1);
  ASSERT_EQ(p->Prio, 4);
  ASSERT_EQ(KTstarving(), "P:3");

  Tovrin(OPER_PRIO_SET, g_w, 6);
  EXPECT_EQ(p->Prio, 4) << "the help goes on";
  EXPECT_EQ(KTstarving(), "P:3");
  KTrun(10);
  EXPECT_EQ(p->Prio, 6) << "the help ended: the waiter's priority, not the saved 7";
  EXPECT_EQ(p->BasePrio, 7);
  EXPECT_EQ(KTblocked(g_m1), "W");
  EXPECT_EQ(g_trace, "");
}

INSTANTIATE_TEST_SUITE_P(Kernel, HelpEnd, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "via_pass" : "direct"); });

} // namespace

#endif
