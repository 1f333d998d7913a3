// The idle task, the tick call-back, the trace and the test interrupt of the
// host test programs.
#include "HostTest.h"

#include <cstdio>
#include <cstdlib>

#include "Tovrin.h"
#include "TovrinSim.h"

std::string g_trace;

void tok(const std::string& s) {
  if (!g_trace.empty()) g_trace += ' ';
  g_trace += s;
}

extern "C" void IdleTask(int) {
  for (int i = 0; i < HTidleLimit; ++i) SIMtickAdvance(1);
  fprintf(stderr, "idle task ran away: every task waits for ever\n");
  _Exit(3);
}

extern "C" void TIMcallBack(void) {}

namespace {
void (*g_isrFn)(void);
void IsrTrampoline(void) { g_isrFn(); }
constexpr int kTestIrq = 5;
} // namespace

void HTasIsr(void (*fn)(void)) {
  g_isrFn = fn;
  G_OSisrTbl[kTestIrq + 1] = IsrTrampoline;
  SIMirqRaise(SIM_EXC_IRQ0 + kTestIrq);
}
