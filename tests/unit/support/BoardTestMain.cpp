// Test main of the tests that drive the simulated board: virtual time, and
// the kernel started, so that the test runs as its start-up task and the
// devices' interrupts are taken on this thread before the register access
// that raised them returns. CTest runs each test case in a process of its
// own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Tovrin.h"

extern "C" void IdleTask(int) {
  for (;;) Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, -1);
}

extern "C" void TIMcallBack(void) {}

int main(int argc, char** argv) {
  setenv("TOVRIN_SIM_CLOCK", "virtual", 1);
  OSstart();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
