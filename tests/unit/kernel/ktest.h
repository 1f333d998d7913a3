// Fixture of the kernel tests: the same test sources run in every kernel
// configuration, each test in a process of its own (kernel_test_main.cpp).
//
// The test body runs as the start-up task "A&E" at priority 0 (configuration
// A moves it there from 3). Time is virtual: the idle task advances the tick
// whenever no other task is ready, so "KTrun(n)" lets the tasks below A&E run
// until n ticks have passed. Tasks leave tokens in a trace ("the tasks ran
// A, C, B"), which the tests compare. The idle task, the trace (g_trace, tok)
// and HTasIsr, which runs a function at interrupt level, come from
// HostTest.h.
#ifndef KTEST_H
#define KTEST_H

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "HostTest.h"
#include "Tovrin.h"
#include "TovrinPort.h"
#include "TovrinSim.h"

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

// Routes the next kernel call through the full pass: as inside a call
// (G_OSstate[2] set, the way the CMSIS-RTOS layer keeps interrupt exits out),
// an interrupt handler queues a request that does nothing, Tovrin(0, NULL, 0),
// which is left to the next task-level call.
void KTqueueRequest(void);

// A host thread that raises external interrupt irq again and again, one at a
// time: after each it waits until both handled and calls have moved (the
// handler counts the first, the task level the second), so two interrupts
// never come without a call in between; back-to-back interrupts would starve
// task level, here as on the target. It stops when destroyed.
class KTraiser {
 public:
  KTraiser(int irq, const std::atomic<int>& handled, const std::atomic<int>& calls);
  ~KTraiser();
  KTraiser(const KTraiser&) = delete;
  KTraiser& operator=(const KTraiser&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread       thread_;
};

// Names of the tasks linked by Next from first, in order: "X Y Z".
std::string KTnames(const TaskDescr* first);
inline std::string KTlevel(int prio) { return KTnames(g_TaskRdy[prio]); }
inline std::string KTblocked(const SemaDescr* s) { return KTnames(s->BlockList); }

// The starvation queue as "name:state", first to last ("Y:2 X:1"); its links
// are checked on the way. Empty where the configuration has no round robin
// and starvation protection.
std::string KTstarving(void);

// Ticks of work: the calling task advances the tick n times, one at a time,
// and notes that it took each of them.
void TickWork(int ticks);

// The turns taken in ticks t0 .. t0 + n - 1, read back from TickWork's notes:
// "X101 Y101" means X took 101 ticks in a row, then Y 101.
std::string TickTurns(uint32_t t0, int n);

class Kernel : public ::testing::Test {
 protected:
  void SetUp() override;
};

#endif
