/*
 * Runs a test body as a kernel task, through the CMSIS test runner or by starting the native
 * kernel directly.
 */
#include "ntest.h"

#include <cstdio>

#include <unistd.h>

#if OS_CMSIS_RTOS
#include "ctest.h"

namespace {
// Carries body into NTrun's lambda, which captures nothing.
void (*g_body)();
} // namespace

void NTrun(void (*body)()) {
  g_body = body;
  CTrun([] {
    sys_init();
    g_body();
  });
}

void NTticks(int n) { CTticks(n); }

#else

const int HTidleLimit = 1'000'000;

void NTrun(void (*body)()) {
  OSstart();
  G_OSisrTbl[0] = TIMtick;
  sys_init();
  body();
  // _exit flushes no stdio buffers, so output is flushed first.
  fflush(nullptr);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}

void NTticks(int n) {
  // Drops leftover tokens, which would end the timed wait early.
  G_OStaskNow->Priv.Count = 0;
  Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, n);
}

#endif

sys_thread_t NTthread(const char* name, void (*fn)(void*), void* arg) {
  return sys_thread_new(name, fn, arg, 1024, NT_PRIO_HELPER);
}
