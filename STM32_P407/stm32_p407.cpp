// Board support of the Olimex STM32-P407: the pin tables behind the seven
// evaluation-board operations (guide in stm32_p407.h, operations in
// src/stm_eval.cpp).
#include "stm32_p407.h"

// Constant tables read in parallel: one index picks the same LED, button or serial port in each
// table of its group, so an entry added, removed or moved in one must be changed in all of them.
// LED i sits on pin 6 + i of port F.
GPIO_TypeDef* const GPIO_PORT[LEDn] = {GPIOF, GPIOF, GPIOF, GPIOF};
const uint16_t      GPIO_PIN[LEDn]  = {GPIO_Pin_6, GPIO_Pin_7, GPIO_Pin_8, GPIO_Pin_9};
const uint32_t      GPIO_CLK[LEDn]  = {RCC_AHB1Periph_GPIOF, RCC_AHB1Periph_GPIOF, RCC_AHB1Periph_GPIOF,
                                       RCC_AHB1Periph_GPIOF};

// The null port marks the closing row, index BUTTONn. Zero cannot mark it in the pin source table,
// where it is also button 0's real value.
GPIO_TypeDef* const BUTTON_PORT[BUTTONn + 1] = {GPIOA, GPIOC, GPIOG, GPIOG, GPIOG, GPIOG, GPIOG, nullptr};
const uint16_t BUTTON_PIN[BUTTONn + 1] = {GPIO_Pin_0, GPIO_Pin_13, GPIO_Pin_6, GPIO_Pin_11,
                                          GPIO_Pin_7, GPIO_Pin_8,  GPIO_Pin_15, 0};
const uint32_t BUTTON_CLK[BUTTONn + 1] = {RCC_AHB1Periph_GPIOA, RCC_AHB1Periph_GPIOC, RCC_AHB1Periph_GPIOG,
                                          RCC_AHB1Periph_GPIOG, RCC_AHB1Periph_GPIOG, RCC_AHB1Periph_GPIOG,
                                          RCC_AHB1Periph_GPIOG, 0};
// A line number can be routed from only one port at a time; the seven pin numbers differ, so all
// buttons can interrupt together.
const uint16_t BUTTON_EXTI_LINE[BUTTONn + 1] = {EXTI_Line0, EXTI_Line13, EXTI_Line6, EXTI_Line11,
                                                EXTI_Line7, EXTI_Line8,  EXTI_Line15, 0};
const uint16_t BUTTON_PORT_SOURCE[BUTTONn + 1] = {EXTI_PortSourceGPIOA, EXTI_PortSourceGPIOC, EXTI_PortSourceGPIOG,
                                                  EXTI_PortSourceGPIOG, EXTI_PortSourceGPIOG, EXTI_PortSourceGPIOG,
                                                  EXTI_PortSourceGPIOG, 0};
const uint16_t BUTTON_PIN_SOURCE[BUTTONn + 1] = {0, 13, 6, 11, 7, 8, 15, 0};
// Vectors are shared: buttons 2, 4 and 5 arrive on EXTI9_5, buttons 1, 3 and 6 on EXTI15_10, so a
// handler must check the pending line to tell them apart.
const uint16_t BUTTON_IRQn[BUTTONn + 1] = {EXTI0_IRQn,   EXTI15_10_IRQn, EXTI9_5_IRQn,   EXTI15_10_IRQn,
                                           EXTI9_5_IRQn, EXTI9_5_IRQn,   EXTI15_10_IRQn, 0};

USART_TypeDef* const COM_USART[COMn]   = {USART6, USART3};
GPIO_TypeDef* const  COM_TX_PORT[COMn] = {GPIOC, GPIOD};
GPIO_TypeDef* const  COM_RX_PORT[COMn] = {GPIOG, GPIOD};
// COM 0 transmits on port C but receives on port G, so both clocks are needed.
const uint32_t COM_TX_PORT_CLK[COMn]   = {RCC_AHB1Periph_GPIOC, RCC_AHB1Periph_GPIOD};
const uint32_t COM_RX_PORT_CLK[COMn]   = {RCC_AHB1Periph_GPIOG, RCC_AHB1Periph_GPIOD};
const uint16_t COM_TX_PIN[COMn]        = {GPIO_Pin_6, GPIO_Pin_8};
const uint16_t COM_RX_PIN[COMn]        = {GPIO_Pin_9, GPIO_Pin_9};
// Bit numbers of the pin masks above: GPIO_Pin_6 is 1 << 6, so its source is 6.
const uint16_t COM_TX_PIN_SOURCE[COMn] = {6, 8};
const uint16_t COM_RX_PIN_SOURCE[COMn] = {9, 9};
const uint16_t COM_TX_AF[COMn]         = {GPIO_AF_USART6, GPIO_AF_USART3};
const uint16_t COM_RX_AF[COMn]         = {GPIO_AF_USART6, GPIO_AF_USART3};
