// Busy-waiting for a stated time, for the board code's nominal delays (the
// LCD's reset and power-up waits, the SD card's pauses, pulse widths).
//
// The wait lasts at least the time asked for at the core clock in force
// (SystemCoreClock), before or after the kernel starts, with or without the
// tick running; it may last longer (interrupts taken meanwhile, flash wait
// states). It holds the processor: a task that calls it is not blocked, and
// only more urgent tasks and interrupts run meanwhile.
//
// The firmware counts down a loop whose every pass takes at least three core
// cycles on the Cortex-M4 (a flag-setting subtract and a taken branch), so
// it needs neither SysTick, which belongs to the kernel, nor the debug unit's
// cycle counter, which QEMU lacks. The host simulation spends the same time
// in virtual time, or waits it out on the host's clock in real time (the
// last stretch spun, not slept, as a sleep outlasts a short wait many times
// over).
#ifndef BUSY_DELAY_H
#define BUSY_DELAY_H

#include <cstdint>

// Busy-waits at least us microseconds; 0 returns at once.
void BusyDelayUs(uint32_t us);

// A clock for BusyPollUs's bound, in microseconds, or 0 where the pauses
// themselves are the measure: on the firmware, which has no clock to spare
// (SysTick belongs to the kernel, QEMU lacks the debug unit's cycle
// counter), and on the host in virtual time, where a pause costs exactly its
// time as on the chip. The host in real time reads its monotonic clock:
// there the polls between the pauses take whatever the host's scheduling
// makes of them, and a loaded host stretches a bound counted in pauses many
// times over.
uint64_t BusyPollClockUs();

// Polls done() until it holds, or until at least us microseconds of pauses
// of pause microseconds each have passed, or us microseconds of the clock
// above; whether it held. Counted in the pauses, the bound holds however
// fast a poll is; it lasts longer by the polls' own time.
template <typename Done>
bool BusyPollUs(uint64_t us, uint32_t pause, Done done) {
  const uint64_t start = BusyPollClockUs();
  for (uint64_t waited = 0;; waited += pause) {
    if (done()) return true;
    if (waited >= us || BusyPollClockUs() - start >= us) return false;
    BusyDelayUs(pause);
  }
}

#endif
