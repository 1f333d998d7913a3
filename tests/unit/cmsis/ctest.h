// Fixture of the CMSIS-RTOS layer tests: each test is a CMSIS-RTOS program.
//
// CTrun(body) starts the kernel through osKernelStart, which parks the
// calling start-up task for good and runs the main thread "TestMain" at
// osPriorityRealtime. TestMain runs the body and then ends the process with
// the test's verdict as its exit status: the test function itself never
// continues after CTrun, and GoogleTest prints each failure as it happens.
// Each test runs in a process of its own (kernel_test_main.cpp).
//
// Time is virtual: the idle task advances the tick whenever no thread is
// ready, so a body that waits lets the other threads run first. The idle
// task, the trace (g_trace, tok) and HTasIsr, which runs a function at
// interrupt level, come from HostTest.h.
#ifndef CMSIS_CTEST_H
#define CMSIS_CTEST_H

#include <gtest/gtest.h>

#include <string>

#include "HostTest.h"
#include "cmsis_os.h"
#include "TovrinSim.h"

void CTrun(void (*body)());

// Runs fn in a new thread at osPriorityHigh (just below the main thread) and
// lets it run for one tick: it ends, or blocks, before CTother returns.
osThreadId CTother(void (*fn)());

// Ticks since the kernel started.
inline uint32_t CTnow() { return G_OStimCnt; }

// The main thread sleeps n ticks while the others run.
inline void CTticks(int n) { osDelay(5u * static_cast<uint32_t>(n)); }

#endif
