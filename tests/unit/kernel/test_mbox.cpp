// Mailboxes: the ring, hand-over to waiting getters, refill from waiting
// putters, interrupt-level puts and gets, and timeouts on both sides.
//
// Most cases are scripts run by A&E against one mailbox with some tasks
// already blocked on it; every step leaves tokens in the trace:
//   "p7"            task-level put of 7 with timeout 0      -> "p7=0" / "p7=1"
//   "g"             task-level get with timeout 0           -> "g7" / "g-" (empty)
//   "isr g g p9"    one interrupt: gets ("i7" / "i-") and puts (no token), in order
//   "run"           A&E sleeps a tick; woken waiters finish -> "P4=0" (putter of 4),
//                                                              "G2:7" (getter at priority 2 got 7)
//   "?"             the messages held, oldest first, and the number of waiters: "[2 3 4]w1"
// The case's waiters block before the script starts, each at its priority,
// putters with their message, getters for ever.
#include "ktest.h"

#include <map>
#include <set>
#include <sstream>

namespace {

MboxDescr* g_mb;

// A task blocked on the mailbox: a putter of Msg, or a getter (Msg 0).
struct Waiter {
  char kind; // 'P' or 'G'
  int prio;
  int msg;
};

void Putter(int) {
  MbxWord m = static_cast<MbxWord>(G_OStaskNow->StartArg);
  int r = MBXput(g_mb, m, -1);
  tok("P" + std::to_string(m) + "=" + std::to_string(r));
}

void Getter(int) {
  MbxWord m = 0;
  int r = MBXget(g_mb, &m, -1);
  tok("G" + std::to_string(G_OStaskNow->Prio) + (r == 0 ? ":" + std::to_string(m) : "=1"));
}

int Down(const MboxDescr* b, int i) { return i == 0 ? b->MbxSize : i - 1; }

std::string Held(const MboxDescr* b) {
  std::string s = "[";
  for (int i = Down(b, b->MbxRdIdx); i != b->MbxWrtIdx; i = Down(b, i)) {
    if (s.size() > 1) s += ' ';
    s += std::to_string(b->MbxBuf[i]);
  }
  s += "]";
  int w = 0;
  for (TaskDescr* t = b->MbxSema.BlockList; t; t = t->Next) ++w;
  return s + "w" + std::to_string(w);
}

// The interrupt of an "isr ..." step.
const char* g_isrStep;

void MboxIsr(void) {
  std::istringstream in(g_isrStep + 3);
  std::string op;
  while (in >> op) {
    if (op == "g") {
      MbxWord m = 0;
      tok(MBXget(g_mb, &m, 0) == 0 ? "i" + std::to_string(m) : "i-");
    } else {
      MBXput(g_mb, std::stoul(op.substr(1)), 0);
    }
  }
}

// Task-level puts and gets go through the full pass instead of the quick one.
bool g_viaPass;

void RunStep(const std::string& step) {
  if (step.rfind("isr", 0) == 0) {
    g_isrStep = step.c_str();
    HTasIsr(MboxIsr);
  } else if (step == "g") {
    MbxWord m = 0;
    if (g_viaPass) KTqueueRequest();
    tok(MBXget(g_mb, &m, 0) == 0 ? "g" + std::to_string(m) : "g-");
  } else if (step[0] == 'p') {
    if (g_viaPass) KTqueueRequest();
    tok(step + "=" + std::to_string(MBXput(g_mb, std::stoul(step.substr(1)), 0)));
  } else if (step == "run") {
    KTrun(1);
  } else if (step == "?") {
    tok(Held(g_mb));
  } else {
    FAIL() << "unknown step " << step;
  }
}

// The ledger of a finished script: no message arrives twice or comes from
// nowhere, and every message whose put reported success arrives.
void CheckLedger(const std::vector<int>& prefill, const std::vector<const char*>& script) {
  std::set<std::string> sent, accepted;
  for (int m : prefill) {
    sent.insert(std::to_string(m));
    accepted.insert(std::to_string(m));
  }
  for (const char* step : script) {
    std::istringstream in(step);
    std::string op;
    while (in >> op)
      if (op[0] == 'p') sent.insert(op.substr(1));
  }
  std::map<std::string, int> got;
  std::istringstream in(g_trace);
  std::string t;
  while (in >> t) {
    size_t eq = t.find('=');
    if ((t[0] == 'p' || t[0] == 'P') && eq != std::string::npos && t.substr(eq) == "=0") {
      sent.insert(t.substr(1, eq - 1));
      accepted.insert(t.substr(1, eq - 1));
    } else if ((t[0] == 'g' || t[0] == 'i') && t != "g-" && t != "i-") {
      ++got[t.substr(1)];
    } else if (t[0] == 'G' && t.find(':') != std::string::npos) {
      ++got[t.substr(t.find(':') + 1)];
    }
  }
  for (const auto& [m, n] : got) {
    EXPECT_EQ(n, 1) << "message " << m << " received " << n << " times";
    EXPECT_TRUE(sent.count(m)) << "message " << m << " was never sent";
  }
  for (const std::string& m : accepted) EXPECT_EQ(got.count(m), 1u) << "message " << m << " was accepted and lost";
}

struct MboxCase {
  const char* name;
  int size;
  std::vector<int> prefill; // put by A&E before the waiters block
  std::vector<Waiter> waiters;
  std::vector<const char*> script;
  const char* trace;
};

void PrintTo(const MboxCase& c, std::ostream* os) { *os << c.name; }

class MboxScript : public Kernel, public ::testing::WithParamInterface<std::tuple<MboxCase, bool>> {};

TEST_P(MboxScript, Trace) {
  const MboxCase& c = std::get<0>(GetParam());
  g_viaPass = std::get<1>(GetParam());
  g_mb = KTmbox(c.size);
  for (int m : c.prefill) ASSERT_EQ(MBXput(g_mb, m, 0), 0);
  for (const Waiter& w : c.waiters) {
    TaskDescr* t = KTtask(w.kind == 'P' ? "putter" : "getter", w.prio, w.kind == 'P' ? Putter : Getter, 0);
    t->StartArg = w.msg;
    Tovrin(OPER_TSK_RESUME, t, 0);
  }
  KTrun(1);
  ASSERT_EQ(g_trace, "") << "every waiter blocks";
  for (const char* step : c.script) RunStep(step);
  EXPECT_EQ(g_trace, c.trace);
  CheckLedger(c.prefill, c.script);
}

const Waiter P4{'P', 1, 4}, P5{'P', 2, 5}, P6{'P', 3, 6};
const Waiter P6a{'P', 1, 6}, P7a{'P', 2, 7}, P8a{'P', 3, 8};

INSTANTIATE_TEST_SUITE_P(
    Kernel, MboxScript,
    ::testing::Combine(::testing::Values(
        // The ring on its own.
        MboxCase{"fill_and_overflow", 3, {}, {},
                 {"p1", "p2", "p3", "p4", "?", "g", "g", "g", "g"},
                 "p1=0 p2=0 p3=0 p4=1 [1 2 3]w0 g1 g2 g3 g-"},
        MboxCase{"indexes_wrap", 3, {}, {},
                 {"p1", "p2", "g", "p3", "p4", "p5", "g", "g", "p6", "p7", "p8", "g", "g", "g", "g"},
                 "p1=0 p2=0 g1 p3=0 p4=0 p5=1 g2 g3 p6=0 p7=0 p8=1 g4 g6 g7 g-"},
        MboxCase{"size_one", 1, {}, {},
                 {"p1", "p2", "g", "g", "p3", "g"},
                 "p1=0 p2=1 g1 g- p3=0 g3"},
        // Waiting getters are handed the message; the ring stays empty.
        MboxCase{"getters_handed_directly", 3, {}, {{'G', 2, 0}, {'G', 1, 0}},
                 {"?", "p7", "?", "p8", "?", "p9", "?", "run", "g", "g"},
                 "[]w2 p7=0 []w1 p8=0 []w0 p9=0 [9]w0 G1:7 G2:8 g9 g-"},
        MboxCase{"isr_put_to_waiting_getter", 3, {}, {{'G', 1, 0}},
                 {"isr p7", "?", "run"},
                 "[]w0 G1:7"},
        // A waiting putter's message moves in behind the others at the next get.
        MboxCase{"task_get_refills", 3, {1, 2, 3}, {P4},
                 {"?", "g", "?", "run", "g", "g", "g", "g"},
                 "[1 2 3]w1 g1 [2 3 4]w0 P4=0 g2 g3 g4 g-"},
        // Interrupt level.
        MboxCase{"isr_puts_dropped_when_full", 3, {}, {},
                 {"isr p10 p11 p12 p13", "?", "g", "g", "g", "g"},
                 "[10 11 12]w0 g10 g11 g12 g-"},
        MboxCase{"isr_get_from_empty", 3, {}, {},
                 {"isr g", "p1", "isr g g"},
                 "i- p1=0 i1 i-"},
        MboxCase{"isr_get_refills", 3, {1, 2, 3}, {P4},
                 {"isr g", "?", "run", "g", "g", "g", "g"},
                 "i1 [2 3 4]w0 P4=0 g2 g3 g4 g-"},
        MboxCase{"isr_put_into_full_with_putter", 3, {1, 2, 3}, {P4},
                 {"isr p9", "?", "g", "?", "run", "g", "g", "g", "g"},
                 "[1 2 3]w1 g1 [2 3 4]w0 P4=0 g2 g3 g4 g-"},
        // Interrupts empty the mailbox while task putters are blocked: every
        // waiting putter whose message fits moves in, none is mistaken for a
        // getter, and what was accepted comes out once, in order.
        MboxCase{"isr_empties_ring_three_putters", 3, {1, 2, 3}, {P4, P5, P6},
                 {"isr g g g", "?", "p7", "run", "g", "g", "g", "g"},
                 "i1 i2 i3 [4 5 6]w0 p7=1 P4=0 P5=0 P6=0 g4 g5 g6 g-"},
        MboxCase{"isr_two_gets_three_putters", 3, {1, 2, 3}, {P4, P5, P6},
                 {"isr g g", "?", "p7", "g", "?", "run", "g", "g", "g", "g"},
                 "i1 i2 [3 4 5]w1 p7=1 g3 [4 5 6]w0 P4=0 P5=0 P6=0 g4 g5 g6 g-"},
        MboxCase{"isr_gets_past_empty_two_putters", 3, {1, 2, 3}, {P4, P5},
                 {"isr g g g g", "?", "p6", "p7", "g", "p8", "run", "g", "g", "g", "g"},
                 "i1 i2 i3 i- [4 5]w0 p6=0 p7=1 g4 p8=0 P4=0 P5=0 g5 g6 g8 g-"},
        MboxCase{"interrupts_one_get_each", 3, {1, 2, 3}, {P4, P5, P6},
                 {"isr g", "isr g", "?", "isr g", "?", "isr g g g g", "run"},
                 "i1 i2 [3 4 5]w1 i3 [4 5 6]w0 i4 i5 i6 i- P4=0 P5=0 P6=0"},
        MboxCase{"isr_put_overtakes_refill", 3, {1, 2, 3}, {P4},
                 {"isr p7 g", "?", "run", "g", "?", "run", "g", "g", "g", "g"},
                 "i1 [2 3 7]w1 g2 [3 7 4]w0 P4=0 g3 g7 g4 g-"},
        MboxCase{"size5_emptied_by_interrupts", 5, {1, 2, 3, 4, 5}, {P6a, P7a, P8a},
                 {"isr g g g g g", "?", "isr g g", "?", "p9", "run", "g", "g", "g"},
                 "i1 i2 i3 i4 i5 [6 7 8]w0 i6 i7 [8]w0 p9=0 P6=0 P7=0 P8=0 g8 g9 g-"}),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_via_pass" : "_direct");
    });

// A message may be a pointer (the layers over mailboxes pass buffers): it
// arrives whole whether put at task level or at interrupt level.
MbxWord g_pointer;
void PutPointer(void) { MBXput(g_mb, g_pointer, 0); }

TEST_F(Kernel, PointerMessageArrivesWhole) {
  static int object;
  g_mb      = KTmbox(3);
  g_pointer = reinterpret_cast<MbxWord>(&object);
  ASSERT_EQ(MBXput(g_mb, g_pointer, 0), 0);
  HTasIsr(PutPointer);
  MbxWord m = 0;
  ASSERT_EQ(MBXget(g_mb, &m, 0), 0);
  EXPECT_EQ(m, g_pointer) << "put at task level";
  m = 0;
  ASSERT_EQ(MBXget(g_mb, &m, 0), 0);
  EXPECT_EQ(m, g_pointer) << "put at interrupt level";
}

// Timeouts on both sides: a task at priority 1 waits on the mailbox while A&E
// acts on it after actAt ticks (0: never).
struct TimeoutCase {
  const char* name;
  bool get;
  int timeout;
  int actAt;
  int result;
  int waited; // ticks
  const char* after; // the mailbox once the waiter is done
};

int g_result, g_waited;
MbxWord g_word;

void TimedWaiter(int) {
  uint32_t t0 = G_OStimCnt;
  int timeout = static_cast<int>(G_OStaskNow->StartArg);
  g_word = 0xDEAD;
  g_result = MBXget(g_mb, &g_word, timeout);
  g_waited = static_cast<int>(G_OStimCnt - t0);
}

void TimedPutter(int) {
  uint32_t t0 = G_OStimCnt;
  g_result = MBXput(g_mb, 9, static_cast<int>(G_OStaskNow->StartArg));
  g_waited = static_cast<int>(G_OStimCnt - t0);
}

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class MboxTimeout : public Kernel, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(MboxTimeout, EndsByTimeoutOrByTheOtherSide) {
  const TimeoutCase& c = GetParam();
  g_mb = KTmbox(3);
  if (!c.get)
    for (int m : {1, 2, 3}) MBXput(g_mb, m, 0);
  TaskDescr* w = KTtask("w", 1, c.get ? TimedWaiter : TimedPutter, 0);
  w->StartArg = c.timeout;
  Tovrin(OPER_TSK_RESUME, w, 0);
  if (c.actAt) {
    KTsleep(c.actAt);
    MbxWord m;
    EXPECT_EQ(c.get ? MBXput(g_mb, 7, 0) : MBXget(g_mb, &m, 0), 0);
  }
  KTrun(c.actAt ? 1 : c.timeout + 3);
  EXPECT_EQ(g_result, c.result);
  EXPECT_EQ(g_waited, c.waited);
  if (c.get) {
    EXPECT_EQ(g_word, c.result ? 0xDEADu : 7u) << "a failed get leaves the word alone";
  }
  EXPECT_EQ(Held(g_mb), c.after);
  EXPECT_EQ(w->TimeoutPrev, nullptr);
  EXPECT_EQ(g_TimeOutList, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, MboxTimeout,
    ::testing::Values(TimeoutCase{"get_times_out", true, 5, 0, 1, 5, "[]w0"},
                      TimeoutCase{"put_times_out", false, 5, 0, 1, 5, "[1 2 3]w0"},
                      TimeoutCase{"get_served_in_time", true, 5, 2, 0, 2, "[]w0"},
                      TimeoutCase{"put_served_in_time", false, 5, 2, 0, 2, "[2 3 9]w0"},
                      TimeoutCase{"get_for_ever", true, -1, 40, 0, 40, "[]w0"},
                      TimeoutCase{"put_for_ever", false, -1, 40, 0, 40, "[2 3 9]w0"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
