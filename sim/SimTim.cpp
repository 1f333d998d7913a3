// The general-purpose timers TIM2..TIM5 as far as a PWM output goes: the
// registers hold what is written (an update event reloads the counter and
// clears itself), and the level of a channel's output over one period is
// computed from them. On the STM32-P407 TIM3 channel 3 drives the LCD's
// backlight. What they do: SimBoard.h.
#include "SimDevice.h"

#include <algorithm>

namespace {

void TimWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  TIM_TypeDef& tim = As<TIM_TypeDef>(block);
  if (offset == offsetof(TIM_TypeDef, EGR)) {
    if (value & TIM_EGR_UG) tim.CNT.Stored = 0;
    return;  // the event bits clear themselves
  }
  Store(block, offset, width, value);
}

constexpr uint32_t OCM_PWM2 = 0x7u << TIM_CCMR_OCM_Pos;  // inactive while CNT < CCR

// Counts of one period in which channel (1..4) drives its output high.
uint32_t HighCounts(const TIM_TypeDef& tim, unsigned channel, uint32_t* period) {
  *period = tim.ARR.Stored + 1;
  const Reg32& ccmr = channel <= 2 ? tim.CCMR1 : tim.CCMR2;
  uint32_t mode = (ccmr.Stored >> ((channel - 1) % 2 * TIM_CCMR_HIGH_Pos)) & TIM_CCMR_OCM;
  uint32_t ccer = tim.CCER.Stored >> ((channel - 1) * 4);
  if ((tim.CR1.Stored & TIM_CR1_CEN) == 0 || (ccer & TIM_CCER_CCE) == 0) return 0;
  if (mode != TIM_CCMR_OCM_PWM1 && mode != OCM_PWM2) return 0;
  uint32_t active = std::min(tim.CCR[channel - 1].Stored, *period);
  if (mode == OCM_PWM2) active = *period - active;
  return (ccer & TIM_CCER_CCP) ? *period - active : active;
}

}  // namespace

const SimModel SIM_TIM_MODEL = {nullptr, TimWrite, nullptr};

uint32_t SIMbacklight(uint32_t* period) {
  DevLock lock;
  return HighCounts(*TIM3, 3, period);
}

// ---- Control ------------------------------------------------------------------------------

std::string SimCmdBacklight(const std::string&) {
  uint32_t period = 0;
  uint32_t high = SIMbacklight(&period);
  return "backlight " + std::to_string(high) + " " + std::to_string(period);
}
