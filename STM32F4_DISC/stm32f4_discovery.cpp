// Board support of the STM32F4-Discovery: the pin tables behind the
// evaluation-board operations (guide in stm32f4_discovery.h, operations in
// src/stm_eval.cpp).
#include "stm32f4_discovery.h"

// Constant tables that give the evaluation-board operations the port, pin and clock of each LED,
// button and serial port; one index selects the matching entry in every table of a group, so
// entries must be added or reordered in all of them together.
GPIO_TypeDef* const GPIO_PORT[LEDn] = {GPIOD, GPIOD, GPIOD, GPIOD};
const uint16_t      GPIO_PIN[LEDn]  = {GPIO_Pin_12, GPIO_Pin_13, GPIO_Pin_14, GPIO_Pin_15};
const uint32_t      GPIO_CLK[LEDn]  = {RCC_AHB1Periph_GPIOD, RCC_AHB1Periph_GPIOD, RCC_AHB1Periph_GPIOD,
                                       RCC_AHB1Periph_GPIOD};

GPIO_TypeDef* const BUTTON_PORT[BUTTONn]   = {GPIOA};
const uint16_t BUTTON_PIN[BUTTONn]         = {GPIO_Pin_0};
const uint32_t BUTTON_CLK[BUTTONn]         = {RCC_AHB1Periph_GPIOA};
// An EXTI line has the number of its pin, so moving the button to another pin means changing pin,
// line, pin source and interrupt together.
const uint16_t BUTTON_EXTI_LINE[BUTTONn]   = {EXTI_Line0};
const uint16_t BUTTON_PORT_SOURCE[BUTTONn] = {EXTI_PortSourceGPIOA};
const uint16_t BUTTON_PIN_SOURCE[BUTTONn]  = {0};
const uint16_t BUTTON_IRQn[BUTTONn]        = {EXTI0_IRQn};

USART_TypeDef* const COM_USART[COMn]   = {USART6};
GPIO_TypeDef* const  COM_TX_PORT[COMn] = {GPIOC};
GPIO_TypeDef* const  COM_RX_PORT[COMn] = {GPIOC};
const uint32_t COM_TX_PORT_CLK[COMn]   = {RCC_AHB1Periph_GPIOC};
const uint32_t COM_RX_PORT_CLK[COMn]   = {RCC_AHB1Periph_GPIOC};
const uint16_t COM_TX_PIN[COMn]        = {GPIO_Pin_6};
const uint16_t COM_RX_PIN[COMn]        = {GPIO_Pin_7};
// Bit positions, where the pin tables hold masks: GPIO_Pin_6 is 1 << 6, so its source is 6.
const uint16_t COM_TX_PIN_SOURCE[COMn] = {6};
const uint16_t COM_RX_PIN_SOURCE[COMn] = {7};
const uint16_t COM_TX_AF[COMn]         = {GPIO_AF_USART6};
const uint16_t COM_RX_AF[COMn]         = {GPIO_AF_USART6};
