#include "ctest.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

// Virtual time moves only while nothing else can run; a body whose threads
// all wait for ever would spin here, so the idle task gives up after a while.
constexpr int kIdleLimit = 1'000'000;

void (*g_body)();

void TestMain(void const*) {
  G_OSisrTbl[0] = TIMtick;
  g_body();
  // The test's function is still in progress below the parked start-up
  // task: end here, without the exit handlers that would find its objects.
  fflush(nullptr);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}
osThreadDef(TestMain, osPriorityRealtime, 1, 1024);

void Other(void const* fn) { reinterpret_cast<void (*)()>(const_cast<void*>(fn))(); }
osThreadDef(Other, osPriorityHigh, 16, 1024);

void (*g_isrFn)();
void IsrTrampoline() { g_isrFn(); }
constexpr int kTestIrq = 5;

} // namespace

extern "C" void IdleTask(int) {
  for (int i = 0; i < kIdleLimit; ++i) SIMtickAdvance(1);
  fprintf(stderr, "idle task ran away: every thread waits for ever\n");
  _Exit(3);
}

extern "C" void TIMcallBack(void) {}

void CTrun(void (*body)()) {
  g_body = body;
  osKernelStart(osThread(TestMain), nullptr);
}

osThreadId CTother(void (*fn)()) {
  osThreadId t = osThreadCreate(osThread(Other), reinterpret_cast<void*>(fn));
  EXPECT_NE(t, nullptr) << "out of helper threads";
  CTticks(1);
  return t;
}

void CTasIsr(void (*fn)()) {
  g_isrFn = fn;
  G_OSisrTbl[kTestIrq + 1] = IsrTrampoline;
  SIMirqRaise(SIM_EXC_IRQ0 + kTestIrq);
}
