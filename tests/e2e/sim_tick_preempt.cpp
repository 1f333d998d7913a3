// A busy task preempted by the tick, on the host port with the kernel of the
// demonstrations.
//
// "Busy" (priority 5) counts for ever and never calls the kernel. "Sleeper"
// (priority 2) sleeps one tick at a time and notes, at each wake-up, the tick
// and Busy's count. Since Busy never gives the processor up, Sleeper can only
// run because the tick's interrupt exit enters the kernel on Busy's stack and
// switches away from it. After WAKES wake-ups "A&E" prints the notes and
// checks them; the exit status tells the result.
//
//   sim_tick_preempt            real time: the host clock ticks at 100 Hz
//   sim_tick_preempt --virtual  virtual time: Busy itself raises a tick after
//                               every STRIDE counts, so Sleeper must see the
//                               count at exactly a multiple of STRIDE: the
//                               tick preempted Busy before its next step.
#include "TovrinSim.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int      WAKES  = 20;
constexpr uint64_t STRIDE = 1000;

bool              g_Virtual;
volatile uint64_t g_BusyCount;
volatile int      g_IdleRan;
SemaDescr*        g_Done;

struct Wake {
  uint32_t Tick;
  uint64_t BusyCount;
};
Wake g_Wakes[WAKES];

void Busy(int) {
  for (;;) {
    uint64_t count = g_BusyCount + 1;
    g_BusyCount = count;
    if (g_Virtual && count % STRIDE == 0) SIMtickAdvance(1);
  }
}

void Sleeper(int) {
  for (Wake& wake : g_Wakes) {
    G_OStaskNow->Priv.Count = 0;
    Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, 1);
    wake = {G_OStimCnt, g_BusyCount};
  }
  Tovrin(OPER_SEM_POST, g_Done, 0);
}

int Check() {
  if (g_IdleRan) {
    printf("FAIL: the idle task ran, so Busy was not busy\n");
    return 1;
  }
  for (int i = 0; i < WAKES; ++i) {
    const Wake& wake = g_Wakes[i];
    printf("wake %2d: tick %3u, Busy at %llu\n", i + 1, unsigned(wake.Tick), (unsigned long long)wake.BusyCount);
    if (g_Virtual && (wake.Tick != uint32_t(i + 1) || wake.BusyCount != STRIDE * (i + 1))) {
      printf("FAIL: expected tick %d with Busy at %llu\n", i + 1, (unsigned long long)(STRIDE * (i + 1)));
      return 1;
    }
  }
  printf("Busy was preempted by the tick %d times\n", WAKES);
  return 0;
}

} // namespace

extern "C" void IdleTask(int) {
  for (;;) {
    g_IdleRan = 1;
    SIMwaitForInterrupt();
  }
}

extern "C" void TIMcallBack(void) {}

int main(int argc, char** argv) {
  g_Virtual = argc > 1 && strcmp(argv[1], "--virtual") == 0;
  OSstart();
  G_OSisrTbl[0] = TIMtick;
  g_Done = SEM__open(nullptr, 0);
  TSKcreate("Sleeper", 2, 1024, Sleeper, 1);
  TSKcreate("Busy", 5, 1024, Busy, 1);
  if (!g_Virtual) SIMclockStart(100);
  Tovrin(OPER_SEM_WAIT, g_Done, -1);
  OSintCtrl(0); // no more ticks while the result is printed
  return Check();
}
