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

// Polls done() until it holds or at least us microseconds of pauses of
// pause microseconds each have passed; whether it held. The bound is counted
// in the pauses, so it holds however fast a poll is.
template <typename Done>
bool BusyPollUs(uint64_t us, uint32_t pause, Done done) {
  for (uint64_t waited = 0;; waited += pause) {
    if (done()) return true;
    if (waited >= us) return false;
    BusyDelayUs(pause);
  }
}

#endif
