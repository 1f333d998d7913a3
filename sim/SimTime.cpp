// Time apart from the tick: the program's busy wait (platform/busy_delay.h)
// and the board's elapsed time for the models that follow time rather than
// accesses.
//
// In virtual time the busy wait costs the program the processor cycles of
// the wait at the board's clock, ticks and device events falling due on the
// way as they would during a loop on the chip; in real time the kernel
// thread waits on the host's monotonic clock until the time has passed,
// interrupts taken meanwhile as they preempt a busy task.
#include "busy_delay.h"

#include <cerrno>

#include "SimDevice.h"

namespace {

constexpr uint64_t US_PER_S = 1000000;
constexpr int64_t NS_PER_S = 1000000000;
// The last stretch of a wait in real time spins on the clock instead of
// sleeping: a sleep lasts its timer slack (50 us by default) and the wake-up
// past its end, so the drivers' bounds made of 1 us pauses (the SDIO's polls)
// would stretch some 60-fold, a half-second bound to half a minute. A longer
// wait sleeps until this much is left, leaving the host's processor to
// others meanwhile.
constexpr int64_t SPIN_NS = 200000;

}  // namespace

void BusyDelayUs(uint32_t us) {
  if (us == 0) return;
  if (SimVirtual()) {
    uint64_t hz = SimBoardProfileOf().CpuHz;
    SimSpend((uint64_t(us) * hz + US_PER_S - 1) / US_PER_S);
    return;
  }
  int64_t until = SimClockNs(CLOCK_MONOTONIC) + int64_t(us) * 1000;
  if (int64_t(us) * 1000 > SPIN_NS) {
    timespec wake = {time_t((until - SPIN_NS) / NS_PER_S), long((until - SPIN_NS) % NS_PER_S)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
  }
  while (SimClockNs(CLOCK_MONOTONIC) < until) {
  }
}

uint64_t BusyPollClockUs() {
  return SimVirtual() ? 0 : uint64_t(SimClockNs(CLOCK_MONOTONIC)) / 1000;
}

uint64_t SimElapsedUs() {
  if (!SimVirtual()) return uint64_t(SimClockNs(CLOCK_MONOTONIC)) / 1000;
  uint64_t hz = SimBoardProfileOf().CpuHz;
  uint64_t cycles = SimNow();
  return cycles / hz * US_PER_S + cycles % hz * US_PER_S / hz;
}
