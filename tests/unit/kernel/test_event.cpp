// Event bits: a task waits for all of EvtAND or any of EvtOR; bits sent before
// the wait, in parts during it, from tasks or from interrupt handlers.
#include "ktest.h"

namespace {

struct EventCase {
  const char*           name;
  std::vector<uint32_t> before;     // sent while the waiter is still parked
  uint32_t              evtAnd, evtOr;
  int                   timeout;
  std::vector<uint32_t> during;     // sent one per tick while it waits
  bool                  fromIsr;    // the sends during the wait come from a handler
  int                   releasedBy; // index in during; -1 at once, -2 by the timeout
  int                   result;
  uint32_t              got, recv;  // EvtGot and EvtRecv at the end
};

const EventCase* g_case;
int      g_result = -1;
uint32_t g_startAt, g_doneAt;

void Waiter(int) {
  TaskDescr* me  = G_OStaskNow;
  me->Priv.Count = 0;
  me->EvtAND     = g_case->evtAnd;
  me->EvtOR      = g_case->evtOr;
  g_startAt = G_OStimCnt;
  g_result  = Tovrin(OPER_EVT_WAIT, &me->Priv, g_case->timeout);
  g_doneAt  = G_OStimCnt;
}

TaskDescr* g_target;
uint32_t   g_bits;
void SendFromIsr(void) { Tovrin(OPER_EVT_SET, g_target, static_cast<int>(g_bits)); }

void Send(uint32_t bits, bool fromIsr) {
  if (fromIsr) {
    g_bits = bits;
    HTasIsr(SendFromIsr); // carried out at the handler's exit
  } else {
    ASSERT_EQ(Tovrin(OPER_EVT_SET, g_target, static_cast<int>(bits)), 0);
  }
}

bool Waiting(const TaskDescr* t) { return t->BlockedOn == &t->Priv && t->EvtAND != 0; }

class Events : public Kernel, public ::testing::WithParamInterface<EventCase> {};

TEST_P(Events, WaitOutcome) {
  const EventCase& c = GetParam();
  g_case   = &c;
  g_target = KTtask("e", 1, Waiter, 0);
  for (uint32_t bits : c.before) Send(bits, false);
  EXPECT_TRUE(TSKparked(g_target)) << "bits sent to a parked task do not start it";
  Tovrin(OPER_TSK_RESUME, g_target, 0);
  KTrun(1);
  EXPECT_EQ(Waiting(g_target), c.releasedBy >= 0 || c.releasedBy == -2);

  for (size_t i = 0; i < c.during.size(); ++i) {
    SCOPED_TRACE("send " + std::to_string(i));
    Send(c.during[i], c.fromIsr);
    EXPECT_EQ(Waiting(g_target), c.releasedBy < 0 ? c.releasedBy == -2 : int(i) < c.releasedBy);
    KTrun(1);
  }
  if (c.releasedBy == -2) KTrun(c.timeout);

  EXPECT_EQ(g_result, c.result);
  if (c.releasedBy == -2) {
    EXPECT_EQ(g_doneAt - g_startAt, uint32_t(c.timeout)) << "ended by the timeout, at its tick";
  }
  EXPECT_EQ(g_target->EvtGot, c.got);
  EXPECT_EQ(g_target->EvtRecv, c.recv);
  EXPECT_EQ(g_target->EvtAND, 0u) << "no wait pending";
  EXPECT_EQ(g_target->TimeoutPrev, nullptr);
  EXPECT_EQ(g_target->TimedOut, 0);
  EXPECT_TRUE(TSKparked(g_target)) << "the waiter ran to its end";
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, Events,
    ::testing::Values(
        EventCase{"sent_before", {0x1, 0x2}, 0x3, 0, -1, {}, false, -1, 0, 0x3, 0},
        EventCase{"and_in_parts", {}, 0x3, 0, -1, {0x1, 0x4, 0x2}, false, 2, 0, 0x7, 0},
        EventCase{"and_in_parts_from_isr", {}, 0x3, 0, -1, {0x1, 0x4, 0x2}, true, 2, 0, 0x7, 0},
        EventCase{"and_partly_before", {0x2}, 0x3, 0, 20, {0x1}, false, 0, 0, 0x3, 0},
        EventCase{"or_any_later_bits_kept", {}, 0x11, 0x11, -1, {0x2, 0x10, 0x40}, false, 1, 0, 0x12, 0x40},
        EventCase{"or_from_isr_with_timeout", {}, 0x11, 0x11, 10, {0x1}, true, 0, 0, 0x1, 0},
        EventCase{"or_times_out_bits_kept", {}, 0x11, 0x11, 10, {0x4}, false, -2, 1, 0, 0x4},
        EventCase{"and_times_out_part_kept", {0x1}, 0x3, 0, 10, {0x4}, true, -2, 1, 0, 0x5},
        EventCase{"arg0_not_met", {0x1}, 0x3, 0, 0, {}, false, -1, 1, 0, 0x1},
        EventCase{"and0_never_blocks", {0x8}, 0, 0, -1, {}, false, -1, 0, 0x8, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
