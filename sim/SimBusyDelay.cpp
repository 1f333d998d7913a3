// The busy wait on the host (platform/busy_delay.h): in virtual time it
// costs the program the processor cycles of the wait at the board's clock,
// ticks and device events falling due on the way as they would during a
// loop on the chip; in real time the kernel thread sleeps until the time has
// passed, interrupts taken meanwhile as they preempt a busy task.
#include "busy_delay.h"

#include <cerrno>

#include "SimDevice.h"

void BusyDelayUs(uint32_t us) {
  if (us == 0) return;
  if (SimVirtual()) {
    uint64_t hz = SimBoardProfileOf().CpuHz;
    SimSpend((uint64_t(us) * hz + 999999) / 1000000);
    return;
  }
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  uint64_t ns = uint64_t(until.tv_nsec) + uint64_t(us) * 1000;
  until.tv_sec += time_t(ns / 1000000000);
  until.tv_nsec = long(ns % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}
