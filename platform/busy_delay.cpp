// The firmware's busy wait (guide in busy_delay.h).
#include "busy_delay.h"

#include "system_stm32f4xx.h"

namespace {

// Core cycles one pass of the count-down takes at the least: SUBS 1, a taken
// BNE 1 + a pipeline refill of 1 to 3.
constexpr uint32_t CYCLES_PER_PASS = 3;
// Microseconds counted in one go, so that the passes fit 32 bits at any core
// clock below 4 GHz.
constexpr uint32_t CHUNK_US = 1000000;

void CountDown(uint32_t passes) {
  if (passes == 0) return;
  __asm__ volatile("1: subs %0, %0, #1\n\t"
                   "bne 1b"
                   : "+r"(passes)
                   :
                   : "cc");
}

}  // namespace

void BusyDelayUs(uint32_t us) {
  // Rounded up twice: cycles of a microsecond, then passes of a microsecond.
  uint32_t cyclesPerUs = (SystemCoreClock + 999999u) / 1000000u;
  uint32_t passesPerUs = (cyclesPerUs + CYCLES_PER_PASS - 1) / CYCLES_PER_PASS;
  while (us != 0) {
    uint32_t step = us < CHUNK_US ? us : CHUNK_US;
    CountDown(step * passesPerUs);
    us -= step;
  }
}

uint64_t BusyPollClockUs() {
  return 0;
}
