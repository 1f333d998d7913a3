#include "ctest.h"

#include <cstdio>

#include <unistd.h>

// The idle ticks after which a body whose threads all wait for ever ends.
const int HTidleLimit = 1'000'000;

namespace {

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

} // namespace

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
