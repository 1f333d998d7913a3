// The peripheral library over the register map: each operation is the few
// register accesses it stands for, with nothing cached, so that a program may
// mix these calls with register accesses of its own.
#include "stm32f4xx_lib.h"
#include "stm32f4xx_bits.h"

#include "system_stm32f4xx.h"

namespace {

using periph::SetOrClear;
using periph::WriteField;

// Clock of the bus behind the prescaler field code: codes below 4 pass the
// clock through, 4..7 divide by 2, 4, 8, 16.
uint32_t ApbClock(uint32_t hclk, uint32_t code) {
  return code < 4 ? hclk : hclk >> (code - 3);
}

}  // namespace

// ---- RCC ----------------------------------------------------------------------

void RCC_AHB1PeriphClockCmd(uint32_t periph, FunctionalState state) {
  SetOrClear(RCC->AHB1ENR, periph, state);
}

void RCC_APB1PeriphClockCmd(uint32_t periph, FunctionalState state) {
  SetOrClear(RCC->APB1ENR, periph, state);
}

void RCC_APB2PeriphClockCmd(uint32_t periph, FunctionalState state) {
  SetOrClear(RCC->APB2ENR, periph, state);
}

void RCC_AHB1PeriphResetCmd(uint32_t periph, FunctionalState state) {
  SetOrClear(RCC->AHB1RSTR, periph, state);
}

void RCC_APB1PeriphResetCmd(uint32_t periph, FunctionalState state) {
  SetOrClear(RCC->APB1RSTR, periph, state);
}

void RCC_APB2PeriphResetCmd(uint32_t periph, FunctionalState state) {
  SetOrClear(RCC->APB2RSTR, periph, state);
}

void RCC_GetClocksFreq(RCC_ClocksTypeDef* clocks) {
  uint32_t cfgr = RCC->CFGR;
  // SystemCoreClock is the clock behind the AHB prescaler.
  clocks->SYSCLK_Frequency = SystemCoreClock << RCC_CFGR_AhbShift(cfgr);
  clocks->HCLK_Frequency   = SystemCoreClock;
  clocks->PCLK1_Frequency  = ApbClock(SystemCoreClock, (cfgr & RCC_CFGR_PPRE1) >> RCC_CFGR_PPRE1_Pos);
  clocks->PCLK2_Frequency  = ApbClock(SystemCoreClock, (cfgr & RCC_CFGR_PPRE2) >> RCC_CFGR_PPRE2_Pos);
}

// ---- GPIO ---------------------------------------------------------------------

void GPIO_Init(GPIO_TypeDef* port, const GPIO_InitTypeDef* init) {
  for (unsigned pin = 0; pin < 16; ++pin) {
    if ((init->GPIO_Pin & (1u << pin)) == 0) {
      continue;
    }
    if (init->GPIO_Mode == GPIO_Mode_OUT || init->GPIO_Mode == GPIO_Mode_AF) {
      WriteField(port->OSPEEDR, pin * 2, 2, init->GPIO_Speed);
      WriteField(port->OTYPER, pin, 1, init->GPIO_OType);
    }
    WriteField(port->PUPDR, pin * 2, 2, init->GPIO_PuPd);
    // The mode last: an output starts driving only once it is set up.
    WriteField(port->MODER, pin * 2, 2, init->GPIO_Mode);
  }
}

void GPIO_PinAFConfig(GPIO_TypeDef* port, uint16_t pinSource, uint8_t af) {
  WriteField(port->AFR[pinSource >> 3], (pinSource & 7u) * 4, 4, af);
}

uint8_t GPIO_ReadInputDataBit(GPIO_TypeDef* port, uint16_t pin) {
  return (port->IDR & pin) != 0 ? 1 : 0;
}

uint8_t GPIO_ReadOutputDataBit(GPIO_TypeDef* port, uint16_t pin) {
  return (port->ODR & pin) != 0 ? 1 : 0;
}

void GPIO_SetBits(GPIO_TypeDef* port, uint16_t pins) {
  port->BSRRL = pins;
}

void GPIO_ResetBits(GPIO_TypeDef* port, uint16_t pins) {
  port->BSRRH = pins;
}

void GPIO_ToggleBits(GPIO_TypeDef* port, uint16_t pins) {
  port->ODR ^= pins;
}

// ---- EXTI and SYSCFG --------------------------------------------------------------

void EXTI_Init(const EXTI_InitTypeDef* init) {
  uint32_t lines = init->EXTI_Line;
  Reg32& mask = init->EXTI_Mode == EXTI_Mode_Event ? EXTI->EMR : EXTI->IMR;
  if (init->EXTI_LineCmd == DISABLE) {
    mask &= ~lines;
    return;
  }
  EXTI->IMR &= ~lines;
  EXTI->EMR &= ~lines;
  SetOrClear(EXTI->RTSR, lines, (init->EXTI_Trigger & EXTI_Trigger_Rising) ? ENABLE : DISABLE);
  SetOrClear(EXTI->FTSR, lines, (init->EXTI_Trigger & EXTI_Trigger_Falling) ? ENABLE : DISABLE);
  mask |= lines;
}

ITStatus EXTI_GetITStatus(uint32_t line) {
  return (EXTI->PR & line) != 0 && (EXTI->IMR & line) != 0 ? SET : RESET;
}

void EXTI_ClearITPendingBit(uint32_t lines) {
  EXTI->PR = lines;  // write 1 to clear
}

void SYSCFG_EXTILineConfig(uint8_t portSource, uint8_t pinSource) {
  WriteField(SYSCFG->EXTICR[pinSource >> 2], (pinSource & 3u) * 4, 4, portSource);
}

// ---- USART ------------------------------------------------------------------------

void USART_Init(USART_TypeDef* usart, const USART_InitTypeDef* init) {
  WriteField(usart->CR2, USART_CR2_STOP_Pos, 2, init->USART_StopBits >> USART_CR2_STOP_Pos);
  constexpr uint32_t frame = USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE | USART_CR1_RE;
  usart->CR1 = (usart->CR1 & ~frame) | init->USART_WordLength | init->USART_Parity | init->USART_Mode;
  usart->CR3 = (usart->CR3 & ~(USART_CR3_RTSE | USART_CR3_CTSE)) | init->USART_HardwareFlowControl;

  // USART1 and USART6 hang on APB2, the others on APB1. With 16 times
  // oversampling the divider register holds bus clock / baud rate in
  // sixteenths, rounded.
  RCC_ClocksTypeDef clocks;
  RCC_GetClocksFreq(&clocks);
  bool apb2 = usart == USART1 || usart == USART6;
  uint32_t pclk = apb2 ? clocks.PCLK2_Frequency : clocks.PCLK1_Frequency;
  usart->BRR = (pclk + init->USART_BaudRate / 2) / init->USART_BaudRate;
}

void USART_Cmd(USART_TypeDef* usart, FunctionalState state) {
  SetOrClear(usart->CR1, USART_CR1_UE, state);
}

FlagStatus USART_GetFlagStatus(USART_TypeDef* usart, uint16_t flag) {
  return (usart->SR & flag) != 0 ? SET : RESET;
}

void USART_SendData(USART_TypeDef* usart, uint16_t data) {
  usart->DR = data & 0x1FFu;
}

uint16_t USART_ReceiveData(USART_TypeDef* usart) {
  return static_cast<uint16_t>(usart->DR & 0x1FFu);
}

// ---- NVIC -----------------------------------------------------------------------------

void NVIC_Init(const NVIC_InitTypeDef* init) {
  uint8_t irq = init->NVIC_IRQChannel;
  if (init->NVIC_IRQChannelCmd == DISABLE) {
    NVIC->ICER[irq / 32] = 1u << (irq % 32);
    return;
  }
  // PRIGROUP g puts the split of the 8-bit priority after bit g: of the four
  // implemented upper bits, 7 - g are pre-emption bits (all four for g <= 3).
  uint32_t group = (SCB->AIRCR & SCB_AIRCR_PRIGROUP) >> SCB_AIRCR_PRIGROUP_Pos;
  uint32_t preBits = group <= 3 ? NVIC_PRIO_BITS : 7 - group;
  uint32_t subBits = NVIC_PRIO_BITS - preBits;
  uint32_t pre = init->NVIC_IRQChannelPreemptionPriority & ((1u << preBits) - 1u);
  uint32_t sub = init->NVIC_IRQChannelSubPriority & ((1u << subBits) - 1u);
  NVIC->IPR[irq] = static_cast<uint8_t>(((pre << subBits) | sub) << (8 - NVIC_PRIO_BITS));
  NVIC->ISER[irq / 32] = 1u << (irq % 32);
}
