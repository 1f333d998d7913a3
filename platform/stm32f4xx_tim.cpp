// Peripheral library: the general-purpose timers (guide in stm32f4xx_lib.h).
#include "stm32f4xx_bits.h"
#include "stm32f4xx_lib.h"

namespace {

constexpr unsigned TIM_CH3 = 3;

// Channel n (1..4): its byte in CCMR1/CCMR2 and its nibble in CCER.
Reg32& Ccmr(TIM_TypeDef* tim, unsigned channel) {
  return channel <= 2 ? tim->CCMR1 : tim->CCMR2;
}

unsigned CcmrShift(unsigned channel) {
  // Odd channels sit in the low byte and even ones in the high byte; channel 3 gives (3 - 1) % 2 =
  // 0, so shift 0 within CCMR2.
  return (channel - 1) % 2 == 0 ? 0 : TIM_CCMR_HIGH_Pos;
}

unsigned CcerShift(unsigned channel) {
  // Channel 3 gives (3 - 1) * 4 = 8.
  return (channel - 1) * 4;
}

void OcInit(TIM_TypeDef* tim, unsigned channel, const TIM_OCInitTypeDef* init) {
  uint32_t ccer = CcerShift(channel);
  // The channel goes off first, because the hardware locks its CCS bits while it is enabled.
  tim->CCER &= ~(TIM_CCER_CCE << ccer);
  Reg32& ccmr = Ccmr(tim, channel);
  uint32_t mode = CcmrShift(channel);
  ccmr = (ccmr & ~((TIM_CCMR_OCM | TIM_CCMR_CCS) << mode)) | (uint32_t(init->TIM_OCMode) << mode);
  tim->CCR[channel - 1] = init->TIM_Pulse;
  // Enabling comes last, so the output starts with its mode and compare value already in place.
  tim->CCER = (tim->CCER & ~((TIM_CCER_CCE | TIM_CCER_CCP) << ccer)) |
              (uint32_t(init->TIM_OCPolarity | init->TIM_OutputState) << ccer);
}

}  // namespace

void TIM_TimeBaseInit(TIM_TypeDef* tim, const TIM_TimeBaseInitTypeDef* init) {
  tim->CR1 = (tim->CR1 & ~(TIM_CR1_DIR | TIM_CR1_CMS | TIM_CR1_CKD)) | init->TIM_CounterMode |
             init->TIM_ClockDivision;
  tim->ARR = init->TIM_Period;
  tim->PSC = init->TIM_Prescaler;
  // The prescaler is buffered until an update event; forcing one loads it now and also restarts
  // the counter.
  tim->EGR = TIM_EGR_UG;
}

void TIM_InternalClockConfig(TIM_TypeDef* tim) {
  // With slave mode off, the internal clock drives the prescaler directly.
  tim->SMCR &= ~TIM_SMCR_SMS;
}

void TIM_OC3Init(TIM_TypeDef* tim, const TIM_OCInitTypeDef* init) {
  OcInit(tim, TIM_CH3, init);
}

void TIM_ARRPreloadConfig(TIM_TypeDef* tim, FunctionalState state) {
  periph::SetOrClear(tim->CR1, TIM_CR1_ARPE, state);
}

void TIM_Cmd(TIM_TypeDef* tim, FunctionalState state) {
  periph::SetOrClear(tim->CR1, TIM_CR1_CEN, state);
}

void TIM_SetCompare3(TIM_TypeDef* tim, uint32_t compare) {
  tim->CCR[TIM_CH3 - 1] = compare;
}
