// Fixture of the kernel tests: the same test sources run in every kernel
// configuration, each test in a process of its own (kernel_test_main.cpp).
//
// The test body runs as the start-up task "A&E" at priority 0 (configuration
// A moves it there from 3). Time is virtual: the idle task advances the tick
// whenever no other task is ready, so "KTrun(n)" lets the tasks below A&E run
// until n ticks have passed. Tasks leave tokens in a trace ("the tasks ran
// A, C, B"), which the tests compare.
#ifndef KTEST_H
#define KTEST_H

#include <gtest/gtest.h>

#include <string>

#include "Tovrin.h"
#include "TovrinPort.h"
#include "TovrinSim.h"

// The trace: tokens separated by single spaces.
extern std::string g_trace;
void tok(const std::string& s);

// A task in any configuration: native creation in B and C; in A a record set
// up the way the CMSIS-RTOS layer sets up its threads, with a guarded stack of
// its own so that the stack tests apply there too. Created parked; started
// (resumed) when start is non-zero.
TaskDescr* KTtask(const char* name, int prio, TaskFunc fn, int start = 1, int stack = 256);

// Fresh, unnamed objects in any configuration.
SemaDescr* KTsema(int count);
SemaDescr* KTmutex(void);
MboxDescr* KTmbox(int size);

// The calling task sleeps n ticks on its own Priv (result ignored: 1).
void KTsleep(int n);

// Let the other tasks run for n ticks while A&E sleeps.
inline void KTrun(int n) { KTsleep(n); }

// Lock and unlock helpers.
inline int KTwait(SemaDescr* s, int timeout) { return Tovrin(OPER_SEM_WAIT, s, timeout); }
inline int KTpost(SemaDescr* s) { return Tovrin(OPER_SEM_POST, s, 0); }
inline int KTlock(SemaDescr* m, int timeout) { return Tovrin(OPER_MTX_LOCK, m, timeout); }
inline int KTunlock(SemaDescr* m) { return Tovrin(OPER_MTX_UNLOCK, m, 0); }

// Run fn as the handler of an external interrupt, at interrupt level,
// raised from the calling task (taken at once when interrupts are enabled).
void KTasIsr(void (*fn)(void));

// A task is parked: on its own Priv, no timeout, no event wait.
bool KTparked(const TaskDescr* t);

// Names of the tasks linked by Next from first, in order: "X Y Z".
std::string KTnames(const TaskDescr* first);
inline std::string KTlevel(int prio) { return KTnames(g_TaskRdy[prio]); }
inline std::string KTblocked(const SemaDescr* s) { return KTnames(s->BlockList); }

class Kernel : public ::testing::Test {
 protected:
  void SetUp() override;
};

#endif
