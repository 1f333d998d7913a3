// The evaluation-board operations over the pin tables of the board the
// program is built for (guide in stm_eval.h).
#include "board.h"

// Turns a table index into register set-up. The port's clock comes first, since writes to an
// unclocked port are lost. The output data register is not written, so the pin drives whatever
// level it already holds, low after reset.
void STM_EVAL_LEDInit(int led) {
  RCC_AHB1PeriphClockCmd(GPIO_CLK[led], ENABLE);
  GPIO_InitTypeDef pin = {};
  pin.GPIO_Pin   = GPIO_PIN[led];
  pin.GPIO_Mode  = GPIO_Mode_OUT;
  pin.GPIO_OType = GPIO_OType_PP;
  pin.GPIO_PuPd  = GPIO_PuPd_UP;
  pin.GPIO_Speed = GPIO_Speed_50MHz;
  GPIO_Init(GPIO_PORT[led], &pin);
}

void STM_EVAL_LEDOn(int led) {
  GPIO_SetBits(GPIO_PORT[led], GPIO_PIN[led]);
}

void STM_EVAL_LEDOff(int led) {
  GPIO_ResetBits(GPIO_PORT[led], GPIO_PIN[led]);
}

void STM_EVAL_LEDToggle(int led) {
  GPIO_ToggleBits(GPIO_PORT[led], GPIO_PIN[led]);
}

void STM_EVAL_PBInit(int button, int mode) {
  RCC_AHB1PeriphClockCmd(BUTTON_CLK[button], ENABLE);
  // The line multiplexer sits in SYSCFG, so its clock must run before the port selection below can
  // take effect.
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_SYSCFG, ENABLE);

  GPIO_InitTypeDef pin = {};
  pin.GPIO_Pin  = BUTTON_PIN[button];
  pin.GPIO_Mode = GPIO_Mode_IN;
  pin.GPIO_PuPd = GPIO_PuPd_NOPULL;
  GPIO_Init(BUTTON_PORT[button], &pin);
  if (mode != BUTTON_MODE_EXTI) {
    return;
  }

  // EXTI line n serves pin n of one port at a time, so a second button with the same pin number on
  // another port would take the line over.
  SYSCFG_EXTILineConfig(static_cast<uint8_t>(BUTTON_PORT_SOURCE[button]),
                        static_cast<uint8_t>(BUTTON_PIN_SOURCE[button]));
  EXTI_InitTypeDef line = {};
  line.EXTI_Line    = BUTTON_EXTI_LINE[button];
  line.EXTI_Mode    = EXTI_Mode_Interrupt;
  line.EXTI_Trigger = button == BUTTON_FALLING ? EXTI_Trigger_Falling : EXTI_Trigger_Rising;
  line.EXTI_LineCmd = ENABLE;
  EXTI_Init(&line);

  NVIC_InitTypeDef irq = {};
  irq.NVIC_IRQChannel                   = static_cast<uint8_t>(BUTTON_IRQn[button]);
  // 15 in both fields sets all four priority bits however the NVIC splits them into preemption and
  // subpriority.
  irq.NVIC_IRQChannelPreemptionPriority = 15;
  irq.NVIC_IRQChannelSubPriority        = 15;
  irq.NVIC_IRQChannelCmd                = ENABLE;
  NVIC_Init(&irq);
}

uint32_t STM_EVAL_PBGetState(int button) {
  return GPIO_ReadInputDataBit(BUTTON_PORT[button], BUTTON_PIN[button]);
}

void STM_EVAL_COMInit(int com, USART_InitTypeDef* init) {
  RCC_AHB1PeriphClockCmd(COM_TX_PORT_CLK[com] | COM_RX_PORT_CLK[com], ENABLE);
  // The boards' COM ports are USART6, on APB2, and USART3, on APB1.
  USART_TypeDef* usart = COM_USART[com];
  // Any port other than USART6 gets USART3's clock, so a table row with another USART needs its
  // own branch.
  if (usart == USART6) {
    RCC_APB2PeriphClockCmd(RCC_APB2Periph_USART6, ENABLE);
  } else {
    RCC_APB1PeriphClockCmd(RCC_APB1Periph_USART3, ENABLE);
  }

  // The alternate function is chosen before the pins switch to it, so they never connect to
  // another peripheral.
  GPIO_PinAFConfig(COM_TX_PORT[com], COM_TX_PIN_SOURCE[com], static_cast<uint8_t>(COM_TX_AF[com]));
  GPIO_PinAFConfig(COM_RX_PORT[com], COM_RX_PIN_SOURCE[com], static_cast<uint8_t>(COM_RX_AF[com]));

  GPIO_InitTypeDef pin = {};
  pin.GPIO_Mode  = GPIO_Mode_AF;
  pin.GPIO_OType = GPIO_OType_PP;
  pin.GPIO_PuPd  = GPIO_PuPd_UP;
  pin.GPIO_Speed = GPIO_Speed_50MHz;
  pin.GPIO_Pin   = COM_TX_PIN[com];
  GPIO_Init(COM_TX_PORT[com], &pin);
  // Only the mask changes; the pull-up holds an unconnected RX at the idle level.
  pin.GPIO_Pin = COM_RX_PIN[com];
  GPIO_Init(COM_RX_PORT[com], &pin);

  // The baud divider is computed from the bus clocks of this moment, so they must be final before
  // the call.
  USART_Init(usart, init);
  USART_Cmd(usart, ENABLE);
}
