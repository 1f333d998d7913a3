// What the host port (TovrinHost.cpp) and the simulated board (SimDevice.h)
// share: the fatal stop of the simulation itself, the host's clocks and the
// signal mask of the host threads they start. Depends on no kernel configuration.
#ifndef SIM_COMMON_H
#define SIM_COMMON_H

#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include <pthread.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

// One line "<prefix><text>" on stderr in a single write, without stdio: the
// stops may come from a handler that interrupted a task inside stdio.
inline void SimSay(const char* prefix, const char* text) {
  iovec line[] = {{const_cast<char*>(prefix), strlen(prefix)},
                  {const_cast<char*>(text), strlen(text)},
                  {const_cast<char*>("\n"), 1}};
  (void)writev(STDERR_FILENO, line, 3);
}

// A misuse of the simulation, or the host refusing it what it needs: say
// which part ("<part>: ") and what, and stop with a core dump, in every
// build. (OSfatal is the kernel's stop.)
[[noreturn]] inline void SimFatal(const char* prefix, const char* what) {
  SimSay(prefix, what);
  abort();
}

// A host clock's reading in nanoseconds.
inline int64_t SimClockNs(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Blocks every signal of the calling thread for its lifetime and then puts
// the thread's mask back. A host thread started meanwhile inherits the full
// mask, so it takes none of the program's signals (SIGUSR1, the port's
// interrupt signal, among them: it must reach the kernel thread).
class SimAllSignalsBlocked {
 public:
  SimAllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &m_Before);
  }
  ~SimAllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_Before, nullptr); }
  SimAllSignalsBlocked(const SimAllSignalsBlocked&) = delete;
  SimAllSignalsBlocked& operator=(const SimAllSignalsBlocked&) = delete;

 private:
  sigset_t m_Before;
};

#endif
