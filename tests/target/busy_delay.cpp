// The firmware's busy wait on the Cortex-M4 under QEMU, at the boards' clocks
// and at the internal oscillator's: does BusyDelayUs run enough passes of its
// count-down (each at least three core cycles on the chip) for the time asked
// for at the SystemCoreClock in force, and not many more?
//
// QEMU runs in virtual time (-icount), so the free-running SysTick, counting
// at QEMU's own rate, measures how long a wait takes. A wait at 3 MHz runs
// one pass a microsecond: two of those give the cost of a pass and of the
// call, from which each case's passes follow.
#include <cstdint>

#include "TargetTest.h"
#include "busy_delay.h"
#include "stm32f4_regs.h"
#include "system_stm32f4xx.h"

namespace {

// SysTick counts spent by BusyDelayUs(us) at the core clock hz.
uint32_t Counts(uint32_t hz, uint32_t us) {
  SystemCoreClock = hz;
  SysTick->VAL = 0;
  uint32_t start = SysTick->VAL;
  BusyDelayUs(us);
  uint32_t end = SysTick->VAL;
  return (start - end) & SysTick_LOAD_MAX;
}

}  // namespace

int main() {
  uint32_t hsi = SystemCoreClock;
  SysTick->LOAD = SysTick_LOAD_MAX;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_ENABLE;

  constexpr uint32_t CALIBRATION = 100000;  // passes at 3 MHz, one a microsecond
  uint32_t once = Counts(3000000, CALIBRATION), twice = Counts(3000000, 2 * CALIBRATION);
  uint32_t perCalibration = twice - once;  // counts of CALIBRATION passes
  uint32_t call = once - perCalibration;
  TTcheck(perCalibration > 0, "a pass takes time");

  const struct {
    uint32_t Hz, Us;
  } cases[] = {
      {16000000, 0},     {16000000, 1},     {16000000, 1000}, {168000000, 1},
      {168000000, 1000}, {144000000, 1000}, {16500000, 100},
  };
  for (const auto& c : cases) {
    uint64_t counts = Counts(c.Hz, c.Us);
    uint64_t passes = counts > call ? ((counts - call) * CALIBRATION + perCalibration / 2) / perCalibration : 0;
    // Passes the time needs at three cycles each, rounded up.
    uint64_t least = (uint64_t(c.Us) * c.Hz + 3000000 - 1) / 3000000;
    TTprintf("%lu Hz, %lu us: %lu passes, at least %lu\n", (unsigned long)c.Hz, (unsigned long)c.Us,
             (unsigned long)passes, (unsigned long)least);
    // The measurement is good to a pass and a ten-thousandth.
    uint64_t error = 1 + least / 10000;
    TTcheck(passes + error >= least && passes <= least + least / 8 + error, "enough passes for the time, and not many more");
  }
  SystemCoreClock = hsi;
  TTdone();
}
