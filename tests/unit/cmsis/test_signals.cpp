// Signals: set before or during a wait, waits for any or all of a mask,
// zero-time and timed waits, and what stays pending afterwards.
#include "ctest.h"

namespace {

struct SignalCase {
  const char* what;
  int32_t preset;       // set before the wait
  int32_t mask;         // the wait's mask
  uint32_t ms;          // the wait's time
  int32_t sends[2];     // set during the wait, one tick apart (0: none)
  osStatus status;
  int32_t value;        // the signals returned with osEventSignal
  int32_t left;         // pending afterwards
  uint32_t ticks;       // the wait took this long
};

const SignalCase CASES[] = {
    {"set before the wait", 0x1, 0x1, 0, {}, osEventSignal, 0x1, 0, 0},
    {"any signal returns all pending and clears them", 0x5, 0, osWaitForever, {}, osEventSignal, 0x5, 0, 0},
    {"any signal, waited for", 0, 0, osWaitForever, {0x6}, osEventSignal, 0x6, 0, 1},
    {"all of the mask: keeps waiting for the rest", 0, 0x3, osWaitForever, {0x1, 0x2}, osEventSignal, 0x3, 0, 2},
    {"bits outside the mask stay pending", 0x8, 0x1, osWaitForever, {0x5}, osEventSignal, 0x1, 0xC, 1},
    {"nothing pending with 0 ms", 0, 0x1, 0, {}, osOK, 0, 0, 0},
    {"only part of the mask with 0 ms", 0x1, 0x3, 0, {}, osOK, 0, 0x1, 0},
    {"timeout of 10 ms", 0x2, 0x1, 10, {}, osEventTimeout, 0, 0x2, 2},
    {"negative mask", 0, -1, 0, {}, osErrorValue, 0, 0, 0},
};

const SignalCase* g_case;
osEvent g_ev;
uint32_t g_took;
int32_t g_left;
bool g_done;

void Waiter() {
  uint32_t start = CTnow();
  g_ev = osSignalWait(g_case->mask, g_case->ms);
  g_took = CTnow() - start;
  g_left = static_cast<int32_t>(G_OStaskNow->EvtRecv | G_OStaskNow->EvtGot);
  g_done = true;
}
void SigWaiter(void const*) { Waiter(); }
osThreadDef(SigWaiter, osPriorityHigh, 10, 512);

} // namespace

TEST(Signals, WaitTable) {
  CTrun([] {
    for (const SignalCase& c : CASES) {
      g_case = &c;
      g_done = false;
      // Created below the main thread, the waiter runs once main sleeps.
      osThreadId t = osThreadCreate(osThread(SigWaiter), nullptr);
      ASSERT_NE(t, nullptr);
      if (c.preset) {
        EXPECT_EQ(osSignalSet(t, c.preset), 0) << c.what;
      }
      CTticks(1);
      for (int32_t s : c.sends) {
        if (s == 0) continue;
        osSignalSet(t, s);
        CTticks(1);
      }
      CTticks(3);
      ASSERT_TRUE(g_done) << c.what;
      EXPECT_EQ(g_ev.status, c.status) << c.what;
      if (c.status == osEventSignal) {
        EXPECT_EQ(g_ev.value.signals, c.value) << c.what;
      }
      EXPECT_EQ(g_left, c.left) << c.what;
      EXPECT_EQ(g_took, c.ticks) << c.what;
    }
  });
}

TEST(Signals, SetReturnsThePreviousSignalsAndRefusesNegative) {
  CTrun([] {
    osThreadId t = CTother([] { osSignalWait(0x10, osWaitForever); });
    EXPECT_EQ(osSignalSet(t, 0x1), 0);
    EXPECT_EQ(osSignalSet(t, 0x4), 0x1);
    EXPECT_EQ(osSignalSet(t, -2), osSignalError);
    EXPECT_EQ(osSignalSet(t, 0x10), 0x5);
    CTticks(1);
    EXPECT_EQ(t->EvtRecv | t->EvtGot, 0x5u) << "the wait consumed 0x10 only";
  });
}

osEvent g_second;
TEST(Signals, BitsLeftByOneWaitServeTheNext) {
  CTrun([] {
    osThreadId t = CTother([] {
      osSignalWait(0x1, osWaitForever);
      g_second = osSignalWait(0x4, 0);
    });
    osSignalSet(t, 0x5); // 0x4 arrives during the wait for 0x1
    CTticks(1);
    EXPECT_EQ(g_second.status, osEventSignal);
    EXPECT_EQ(g_second.value.signals, 0x4);
  });
}
