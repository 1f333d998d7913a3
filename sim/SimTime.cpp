// Time apart from the tick: the program's busy wait (platform/busy_delay.h)
// and the board's elapsed time for the models that follow time rather than
// accesses.
//
// In virtual time the busy wait costs the program the processor cycles of
// the wait at the board's clock, ticks and device events falling due on the
// way as they would during a loop on the chip; in real time the kernel
// thread sleeps until the time has passed, interrupts taken meanwhile as they
// preempt a busy task.
#include "busy_delay.h"

#include <cerrno>

#include "SimDevice.h"

namespace {

constexpr uint64_t US_PER_S = 1000000;

}  // namespace

void BusyDelayUs(uint32_t us) {
  if (us == 0) return;
  if (SimVirtual()) {
    uint64_t hz = SimBoardProfileOf().CpuHz;
    SimSpend((uint64_t(us) * hz + US_PER_S - 1) / US_PER_S);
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

uint64_t SimElapsedUs() {
  if (!SimVirtual()) return uint64_t(SimClockNs(CLOCK_MONOTONIC)) / 1000;
  uint64_t hz = SimBoardProfileOf().CpuHz;
  uint64_t cycles = SimNow();
  return cycles / hz * US_PER_S + cycles % hz * US_PER_S / hz;
}
