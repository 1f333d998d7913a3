// Fixture of the lwIP operating-system layer tests: the same test sources
// run over the native layer (configuration B) and the CMSIS-RTOS layer
// (configuration A), each test in a process of its own.
//
// NTrun(body) starts the kernel, prepares the layer (sys_init, which lwIP
// calls first in a program) and runs body in the most urgent task (the
// start-up task "A&E" natively, the main thread "TestMain" over CMSIS-RTOS),
// then ends the process with the test's verdict. Time is virtual: the idle
// task advances the tick whenever no task is ready. Helper threads are made
// through the layer's own sys_thread_new, one level below the body.
#ifndef NTEST_H
#define NTEST_H

#include <gtest/gtest.h>

#include <string>

#include "HostTest.h"
#include "Tovrin.h"
#include "TovrinSim.h"
#include "lwip/sys.h"

#if OS_CMSIS_RTOS
#include "cmsis_os.h"
constexpr int NT_PRIO_HELPER = osPriorityHigh; // kernel level 1
constexpr int NT_PRIO_SERVER = osPriorityLow;  // kernel level 5, as the web server
constexpr bool NT_CMSIS = true;
#else
constexpr int NT_PRIO_HELPER = 1;
constexpr int NT_PRIO_SERVER = 3; // as the web server
constexpr bool NT_CMSIS = false;
#endif

void NTrun(void (*body)());

// The body sleeps n ticks while the other tasks run.
void NTticks(int n);

// A helper thread made by sys_thread_new at NT_PRIO_HELPER with 1024 bytes
// of stack; it runs at once, until it ends or blocks.
sys_thread_t NTthread(const char* name, void (*fn)(void*), void* arg = nullptr);

// Ticks since the kernel started.
inline uint32_t NTnow() { return G_OStimCnt; }

#endif
