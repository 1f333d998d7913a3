// The timer service: timers kept by expiry, served by the pass that follows
// the tick, their actions, periodic re-arming that keeps the phase, and
// stopping.
//
// Every firing leaves a token "<what>@<ticks since arming>" in the trace.
#include "ktest.h"

#if OS_TIMER_SERVICE

namespace {

uint32_t g_t0;

std::string At() { return "@" + std::to_string(G_OStimCnt - g_t0); }

void Arm(TimerDescr* tm, int n) { Tovrin(OPER_TIMER_ARM, tm, n); }
void Stop(TimerDescr* tm) { Tovrin(OPER_TIMER + 1, tm, 0); }

// The timer list by name, first to last; links and order are checked on the way.
TimerDescr g_tm[4];
const char* const kNames = "abcd";

std::string Listed() {
  std::string s;
  TimerDescr* prev = nullptr;
  for (TimerDescr* t = g_TimSrvList; t; t = t->TimerNext) {
    EXPECT_NE(t->TimerPrev, nullptr) << "a listed timer is marked unlisted";
    if (prev) {
      EXPECT_EQ(t->TimerPrev, prev) << "broken back link";
      EXPECT_GE(static_cast<int32_t>(t->TimerExpiry - prev->TimerExpiry), 0) << "out of expiry order";
    }
    s += kNames[t - g_tm];
    prev = t;
  }
  return s;
}

void Fired(int v) { tok(std::string(1, kNames[v]) + At()); }

// One-shot timers a..d armed (n > 0) and stopped (n == 0) in order, all at
// the same tick: they fire by expiry, the one armed last for a tick first,
// every timer due at a tick in the pass of that tick.
struct ArmStep {
  char timer;
  int ticks; // 0: stop
};

struct ListCase {
  const char* name;
  std::vector<ArmStep> steps;
  const char* listed;
  const char* fired;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class TimerList : public Kernel, public ::testing::WithParamInterface<ListCase> {};

TEST_P(TimerList, FiresByExpiry) {
  const ListCase& c = GetParam();
  for (int i = 0; i < 4; ++i) {
    g_tm[i].TimerOper  = TIMER_CALL;
    g_tm[i].TimerFct   = Fired;
    g_tm[i].TimerValue = i;
  }
  g_t0 = G_OStimCnt;
  for (const ArmStep& s : c.steps) {
    TimerDescr* tm = &g_tm[s.timer - 'a'];
    if (s.ticks) Arm(tm, s.ticks);
    else Stop(tm);
  }
  EXPECT_EQ(Listed(), c.listed);
  KTrun(30);
  EXPECT_EQ(g_trace, c.fired);
  EXPECT_EQ(g_TimSrvList, nullptr);
  for (const TimerDescr& tm : g_tm) EXPECT_EQ(tm.TimerPrev, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, TimerList,
    ::testing::Values(ListCase{"same_tick_last_armed_first", {{'a', 10}, {'b', 10}, {'c', 10}}, "cba", "c@10 b@10 a@10"},
                      ListCase{"by_expiry", {{'a', 10}, {'b', 5}, {'c', 10}, {'d', 7}}, "bdca", "b@5 d@7 c@10 a@10"},
                      ListCase{"rearm_moves", {{'a', 10}, {'b', 10}, {'a', 12}}, "ba", "b@10 a@12"},
                      ListCase{"rearm_earlier", {{'a', 10}, {'b', 20}, {'b', 3}}, "ba", "b@3 a@10"},
                      ListCase{"stop_first", {{'a', 10}, {'b', 15}, {'c', 20}, {'a', 0}}, "bc", "b@15 c@20"},
                      ListCase{"stop_middle", {{'a', 10}, {'b', 15}, {'c', 20}, {'b', 0}}, "ac", "a@10 c@20"},
                      ListCase{"stop_last", {{'a', 10}, {'b', 15}, {'c', 20}, {'c', 0}}, "ab", "a@10 b@15"},
                      ListCase{"stop_unlisted", {{'a', 10}, {'b', 15}, {'d', 0}}, "ab", "a@10 b@15"},
                      ListCase{"stop_twice_then_rearm", {{'a', 10}, {'a', 0}, {'a', 0}, {'a', 5}}, "a", "a@5"}),
    [](const auto& info) { return std::string(info.param.name); });

// A periodic timer keeps its phase: served late by less than a period it
// still fires at the planned tick next time; a whole period late or more, it
// is re-armed for the next tick. Lateness comes from ticks taken inside an
// interrupt handler less urgent than the tick: the service waits for the
// handler's exit to task level.
struct PhaseCase {
  const char* name;
  int lateTicks; // taken inside the handler, from tick 17 on
  const char* fired;
};

void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

int g_lateTicks;
void TicksInHandler(void) { SIMtickAdvance(g_lateTicks); }
void Tick(int) { tok(At()); }

class TimerPhase : public Kernel, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(TimerPhase, PeriodicKeepsPhase) {
  const PhaseCase& c = GetParam();
  TimerDescr tm{};
  tm.TimerOper   = TIMER_CALL;
  tm.TimerFct    = Tick;
  tm.TimerPeriod = 10;
  g_t0 = G_OStimCnt;
  Arm(&tm, 10);
  if (c.lateTicks) {
    KTsleep(17);
    SIMirqPriority(SIM_EXC_SYSTICK, 0);
    g_lateTicks = c.lateTicks;
    HTasIsr(TicksInHandler);
  }
  KTrun(static_cast<int>(g_t0 + 45 - G_OStimCnt));
  EXPECT_EQ(g_trace, c.fired);
  Stop(&tm);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, TimerPhase,
    ::testing::Values(PhaseCase{"on_time", 0, "@10 @20 @30 @40"},
                      PhaseCase{"served_3_late", 6, "@10 @23 @30 @40"},
                      PhaseCase{"served_a_period_late", 13, "@10 @30 @31 @41"},
                      PhaseCase{"served_13_late", 16, "@10 @33 @34 @44"}),
    [](const auto& info) { return std::string(info.param.name); });

// The actions, on a timer armed for 10 ticks: call a function, store into a
// word, or carry out a kernel operation with TimerValue as argument; then
// TimerIncr is added. Bit 15 of TimerOper mutes the next expiry (no action,
// no increment) and arming clears it.
enum class Mute { none, afterArming, beforeArming };

struct ActionCase {
  const char* name;
  int oper;
  int period;
  int value, incr;
  Mute mute;
  const char* fired;
};

void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

SemaDescr* g_posted;
int g_word;

void Called(int v) { tok("call" + std::to_string(v) + At()); }

void PostWaiter(int) {
  for (;;) {
    KTwait(g_posted, -1);
    tok("post" + At());
  }
}

void EventWaiter(int) {
  for (;;) {
    TaskDescr* me = G_OStaskNow;
    me->Priv.Count = 0;
    me->EvtAND = me->EvtOR = 0xFF;
    Tovrin(OPER_EVT_WAIT, &me->Priv, -1);
    tok("evt" + std::to_string(me->EvtGot) + At());
  }
}

class TimerAction : public Kernel, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(TimerAction, ActsAtEachExpiry) {
  const ActionCase& c = GetParam();
  TimerDescr tm{};
  tm.TimerOper   = c.oper;
  tm.TimerPeriod = c.period;
  tm.TimerValue  = c.value;
  tm.TimerIncr   = c.incr;
  if (c.oper == TIMER_CALL) {
    tm.TimerFct = Called;
  } else if (c.oper == TIMER_STORE) {
    tm.TimerObj = &g_word;
  } else if (c.oper == OPER_SEM_POST) {
    g_posted   = KTsema(0);
    tm.TimerObj = g_posted;
    KTtask("w", 1, PostWaiter);
  } else {
    tm.TimerObj = KTtask("w", 1, EventWaiter);
  }
  KTrun(1); // the waiter waits
  g_t0 = G_OStimCnt;
  if (c.mute == Mute::beforeArming) tm.TimerOper |= TIMER_NOACTION;
  Arm(&tm, 10);
  if (c.mute == Mute::afterArming) tm.TimerOper |= TIMER_NOACTION;
  // A&E looks at the word after every tick.
  int seen = g_word;
  for (int i = 0; i < 35; ++i) {
    KTsleep(1);
    if (g_word != seen) tok("store" + std::to_string(seen = g_word) + At());
  }
  EXPECT_EQ(g_trace, c.fired);
  EXPECT_EQ(tm.TimerPrev != nullptr, c.period > 0) << "periodic timers stay listed, one-shots leave";
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, TimerAction,
    ::testing::Values(
        ActionCase{"call", TIMER_CALL, 10, 5, 1, Mute::none, "call5@10 call6@20 call7@30"},
        ActionCase{"store", TIMER_STORE, 10, 5, 2, Mute::none, "store5@10 store7@20 store9@30"},
        ActionCase{"sem_post", OPER_SEM_POST, 10, 0, 0, Mute::none, "post@10 post@20 post@30"},
        ActionCase{"evt_set_value_as_argument", OPER_EVT_SET, 10, 1, 1, Mute::none, "evt1@10 evt2@20 evt3@30"},
        ActionCase{"one_shot_call", TIMER_CALL, 0, 5, 1, Mute::none, "call5@10"},
        ActionCase{"periodic_call_muted_once", TIMER_CALL, 10, 5, 1, Mute::afterArming, "call5@20 call6@30"},
        ActionCase{"periodic_post_muted_once", OPER_SEM_POST, 10, 0, 0, Mute::afterArming, "post@20 post@30"},
        ActionCase{"periodic_store_muted_once", TIMER_STORE, 10, 5, 1, Mute::afterArming, "store5@20 store6@30"},
        ActionCase{"one_shot_muted", TIMER_CALL, 0, 5, 1, Mute::afterArming, ""},
        ActionCase{"arming_clears_mute", TIMER_CALL, 10, 5, 1, Mute::beforeArming, "call5@10 call6@20 call7@30"}),
    [](const auto& info) { return std::string(info.param.name); });

// A one-shot store fires once; armed again, it stores the incremented value.
TEST_F(Kernel, OneShotStoreRearmed) {
  TimerDescr tm{};
  int word = 0;
  tm.TimerOper  = TIMER_STORE;
  tm.TimerObj   = &word;
  tm.TimerValue = 5;
  tm.TimerIncr  = 1;
  Arm(&tm, 5);
  KTrun(4);
  EXPECT_EQ(word, 0);
  KTrun(1);
  EXPECT_EQ(word, 5);
  EXPECT_EQ(tm.TimerPrev, nullptr);
  word = 0;
  KTrun(20);
  EXPECT_EQ(word, 0) << "a one-shot timer fires once";
  Arm(&tm, 3);
  KTrun(3);
  EXPECT_EQ(word, 6);
  EXPECT_EQ(g_TimSrvList, nullptr);
  EXPECT_EQ(g_TimSrvChkBusy, 0);
}

} // namespace

#endif
