// Board support of the Olimex STM32-P407: the pin tables and the seven
// operations over them (guide in stm32_p407.h).
#include "stm32_p407.h"

GPIO_TypeDef* const GPIO_PORT[LEDn] = {GPIOF, GPIOF, GPIOF, GPIOF};
const uint16_t      GPIO_PIN[LEDn]  = {GPIO_Pin_6, GPIO_Pin_7, GPIO_Pin_8, GPIO_Pin_9};
const uint32_t      GPIO_CLK[LEDn]  = {RCC_AHB1Periph_GPIOF, RCC_AHB1Periph_GPIOF, RCC_AHB1Periph_GPIOF,
                                       RCC_AHB1Periph_GPIOF};

GPIO_TypeDef* const BUTTON_PORT[BUTTONn + 1] = {GPIOA, GPIOC, GPIOG, GPIOG, GPIOG, GPIOG, GPIOG, nullptr};
const uint16_t BUTTON_PIN[BUTTONn + 1] = {GPIO_Pin_0, GPIO_Pin_13, GPIO_Pin_6, GPIO_Pin_11,
                                          GPIO_Pin_7, GPIO_Pin_8,  GPIO_Pin_15, 0};
const uint32_t BUTTON_CLK[BUTTONn + 1] = {RCC_AHB1Periph_GPIOA, RCC_AHB1Periph_GPIOC, RCC_AHB1Periph_GPIOG,
                                          RCC_AHB1Periph_GPIOG, RCC_AHB1Periph_GPIOG, RCC_AHB1Periph_GPIOG,
                                          RCC_AHB1Periph_GPIOG, 0};
const uint16_t BUTTON_EXTI_LINE[BUTTONn + 1] = {EXTI_Line0, EXTI_Line13, EXTI_Line6, EXTI_Line11,
                                                EXTI_Line7, EXTI_Line8,  EXTI_Line15, 0};
const uint16_t BUTTON_PORT_SOURCE[BUTTONn + 1] = {EXTI_PortSourceGPIOA, EXTI_PortSourceGPIOC, EXTI_PortSourceGPIOG,
                                                  EXTI_PortSourceGPIOG, EXTI_PortSourceGPIOG, EXTI_PortSourceGPIOG,
                                                  EXTI_PortSourceGPIOG, 0};
const uint16_t BUTTON_PIN_SOURCE[BUTTONn + 1] = {0, 13, 6, 11, 7, 8, 15, 0};
const uint16_t BUTTON_IRQn[BUTTONn + 1] = {EXTI0_IRQn,   EXTI15_10_IRQn, EXTI9_5_IRQn,   EXTI15_10_IRQn,
                                           EXTI9_5_IRQn, EXTI9_5_IRQn,   EXTI15_10_IRQn, 0};

USART_TypeDef* const COM_USART[COMn]   = {USART6, USART3};
GPIO_TypeDef* const  COM_TX_PORT[COMn] = {GPIOC, GPIOD};
GPIO_TypeDef* const  COM_RX_PORT[COMn] = {GPIOG, GPIOD};
const uint32_t COM_TX_PORT_CLK[COMn]   = {RCC_AHB1Periph_GPIOC, RCC_AHB1Periph_GPIOD};
const uint32_t COM_RX_PORT_CLK[COMn]   = {RCC_AHB1Periph_GPIOG, RCC_AHB1Periph_GPIOD};
const uint16_t COM_TX_PIN[COMn]        = {GPIO_Pin_6, GPIO_Pin_8};
const uint16_t COM_RX_PIN[COMn]        = {GPIO_Pin_9, GPIO_Pin_9};
const uint16_t COM_TX_PIN_SOURCE[COMn] = {6, 8};
const uint16_t COM_RX_PIN_SOURCE[COMn] = {9, 9};
const uint16_t COM_TX_AF[COMn]         = {GPIO_AF_USART6, GPIO_AF_USART3};
const uint16_t COM_RX_AF[COMn]         = {GPIO_AF_USART6, GPIO_AF_USART3};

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
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_SYSCFG, ENABLE);

  GPIO_InitTypeDef pin = {};
  pin.GPIO_Pin  = BUTTON_PIN[button];
  pin.GPIO_Mode = GPIO_Mode_IN;
  pin.GPIO_PuPd = GPIO_PuPd_NOPULL;
  GPIO_Init(BUTTON_PORT[button], &pin);
  if (mode != BUTTON_MODE_EXTI) {
    return;
  }

  SYSCFG_EXTILineConfig(static_cast<uint8_t>(BUTTON_PORT_SOURCE[button]),
                        static_cast<uint8_t>(BUTTON_PIN_SOURCE[button]));
  EXTI_InitTypeDef line = {};
  line.EXTI_Line    = BUTTON_EXTI_LINE[button];
  line.EXTI_Mode    = EXTI_Mode_Interrupt;
  line.EXTI_Trigger = button == BUTTON_TAMPER ? EXTI_Trigger_Falling : EXTI_Trigger_Rising;
  line.EXTI_LineCmd = ENABLE;
  EXTI_Init(&line);

  NVIC_InitTypeDef irq = {};
  irq.NVIC_IRQChannel                   = static_cast<uint8_t>(BUTTON_IRQn[button]);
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
  if (com == COM1) {
    RCC_APB2PeriphClockCmd(RCC_APB2Periph_USART6, ENABLE);
  } else {
    RCC_APB1PeriphClockCmd(RCC_APB1Periph_USART3, ENABLE);
  }

  GPIO_PinAFConfig(COM_TX_PORT[com], COM_TX_PIN_SOURCE[com], static_cast<uint8_t>(COM_TX_AF[com]));
  GPIO_PinAFConfig(COM_RX_PORT[com], COM_RX_PIN_SOURCE[com], static_cast<uint8_t>(COM_RX_AF[com]));

  GPIO_InitTypeDef pin = {};
  pin.GPIO_Mode  = GPIO_Mode_AF;
  pin.GPIO_OType = GPIO_OType_PP;
  pin.GPIO_PuPd  = GPIO_PuPd_UP;
  pin.GPIO_Speed = GPIO_Speed_50MHz;
  pin.GPIO_Pin   = COM_TX_PIN[com];
  GPIO_Init(COM_TX_PORT[com], &pin);
  pin.GPIO_Pin = COM_RX_PIN[com];
  GPIO_Init(COM_RX_PORT[com], &pin);

  USART_Init(COM_USART[com], init);
  USART_Cmd(COM_USART[com], ENABLE);
}
