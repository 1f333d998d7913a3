// Message queues: empty and full from threads and from interrupt level,
// timed waits, waiting getters and putters, and re-creation.
#include "ctest.h"

namespace {

osMessageQDef(Pair, 2, uint32_t);
osMessageQDef(Waited, 2, uint32_t);
osMessageQId g_q;

// One call on the shared queue. The rows form a sequence: each starts from the contents the rows
// before it left.
struct Step {
  bool isr;
  char op;        // 'p' put, 'g' get
  MbxWord msg;    // put: the message
  uint32_t ms;
  int status;
  MbxWord value;  // get: the message expected with osEventMessage
  // In kernel ticks of 5 ms, so a timeout of 10 ms counts as 2.
  uint32_t ticks; // how long the call took
};

// After the puts of 1 and 2 the queue is full, so 3 is refused at once, then after 2 ticks.
// Getting 1 makes room for the handler's 3, while its 4 is lost although the put reports osOK. The
// gets that follow therefore find 2, 3 and then nothing.
const Step STEPS[] = {
    {false, 'g', 0, 0, osOK, 0, 0},
    {false, 'g', 0, 10, osEventTimeout, 0, 2},
    {false, 'p', 1, 0, osOK, 0, 0},
    {false, 'p', 2, osWaitForever, osOK, 0, 0},
    {false, 'p', 3, 0, osErrorResource, 0, 0},
    {false, 'p', 3, 10, osErrorTimeoutResource, 0, 2},
    {false, 'g', 0, 0, osEventMessage, 1, 0},
    {true, 'p', 3, 0, osOK, 0, 0},
    {true, 'p', 4, 0, osOK, 0, 0},            // full when carried out: dropped
    {false, 'g', 0, 0, osEventMessage, 2, 0},
    {false, 'g', 0, osWaitForever, osEventMessage, 3, 0},
    {false, 'g', 0, 0, osOK, 0, 0},
    {true, 'g', 0, 0, osOK, 0, 0},
    {false, 'p', 5, 0, osOK, 0, 0},
    {true, 'g', 0, 0, osEventMessage, 5, 0},
    {true, 'g', 0, 10, osEventTimeout, 0, 0}, // a handler never waits
};

// HTasIsr takes a function without arguments, so the step and its result pass through globals.
const Step* g_step;
osEvent g_ev;

void Do() {
  if (g_step->op == 'p') {
    // A put yields only a status; clearing the rest keeps an earlier get's message out of the
    // result.
    g_ev = osEvent{};
    g_ev.status = osMessagePut(g_q, g_step->msg, g_step->ms);
  } else {
    g_ev = osMessageGet(g_q, g_step->ms);
  }
}

} // namespace

TEST(Queue, StepTable) {
  CTrun([] {
    g_q = osMessageCreate(osMessageQ(Pair), nullptr);
    ASSERT_NE(g_q, nullptr);
    int i = 0;
    for (const Step& s : STEPS) {
      g_step = &s;
      uint32_t start = CTnow();
      if (s.isr) {
        HTasIsr(Do);
      } else {
        Do();
      }
      EXPECT_EQ(g_ev.status, s.status) << "step " << i;
      // Without a message the event's value means nothing and is not compared.
      if (s.status == osEventMessage) {
        EXPECT_EQ(reinterpret_cast<MbxWord>(g_ev.value.p), s.value) << "step " << i;
      }
      EXPECT_EQ(CTnow() - start, s.ticks) << "step " << i;
      ++i;
    }
  });
}

TEST(Queue, WaitingGetterAndPutter) {
  CTrun([] {
    g_q = osMessageCreate(osMessageQ(Pair), nullptr);
    CTother([] { g_ev = osMessageGet(g_q, osWaitForever); });
    HTasIsr([] { osMessagePut(g_q, 9, 0); });
    // The getter ranks below the main thread, so it can store its message only once main sleeps.
    CTticks(1);
    EXPECT_EQ(g_ev.status, osEventMessage);
    EXPECT_EQ(g_ev.value.v, 9u) << "an interrupt's put reaches the waiting getter";

    osMessagePut(g_q, 1, 0);
    osMessagePut(g_q, 2, 0);
    g_ev = osEvent{};
    CTother([] { g_ev.status = osMessagePut(g_q, 3, osWaitForever); });
    EXPECT_EQ(g_ev.status, osOK) << "still 0: blocked";
    // The block list is what proves the putter waits, since the status reads osOK before the put
    // completes as well as after.
    EXPECT_EQ(g_q->MbxSema.BlockList != nullptr, true);
    // Main does not sleep in this loop, so the third get, with zero time, finds 3 only if a get
    // that frees a slot lets the waiting message in at once, behind 2.
    const MbxWord order[] = {1, 2, 3};
    for (MbxWord m : order) {
      osEvent e = osMessageGet(g_q, 0);
      EXPECT_EQ(e.status, osEventMessage);
      EXPECT_EQ(e.value.v, m);
    }
    // Lets the putter return from its call and store the status.
    CTticks(1);
    EXPECT_EQ(g_ev.status, osOK);
  });
}

TEST(Queue, RecreatedOnlyWhileNobodyWaits) {
  CTrun([] {
    g_q = osMessageCreate(osMessageQ(Waited), nullptr);
    osMessagePut(g_q, 1, 0);
    EXPECT_EQ(osMessageCreate(osMessageQ(Waited), nullptr), g_q);
    EXPECT_EQ(osMessageGet(g_q, 0).status, osOK) << "re-creation empties it";

    CTother([] { g_ev = osMessageGet(g_q, osWaitForever); });
    // Refused with a NULL id while a thread is blocked on the queue. The put below then shows that
    // the old id still works and that the getter was not lost.
    EXPECT_EQ(osMessageCreate(osMessageQ(Waited), nullptr), nullptr);
    EXPECT_NE(g_q->MbxSema.BlockList, nullptr) << "the getter still waits";
    EXPECT_EQ(osMessagePut(g_q, 6, 0), osOK);
    CTticks(1);
    EXPECT_EQ(g_ev.value.v, 6u);
  });
}
