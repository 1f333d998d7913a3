// Board support of the Olimex STM32-P407: its four LEDs, its two push
// buttons and five joystick contacts, and its two serial ports, as seven
// operations over constant pin tables (src/stm_eval.h). The
// STM32F4-Discovery's board module gives its own tables to the same
// operations, so programs call them the same way on both.
//
// Indexes: LEDs 0..3 (PF6..PF9, lit when high); buttons 0 WKUP (PA0, reads 1
// pressed), 1 TAMPER (PC13, reads 0 pressed), 2..6 joystick contacts (PG6,
// PG11, PG7, PG8, PG15, read 1 pressed); COM 0 USART6 on PC6/PG9 (the
// console), COM 1 USART3 on PD8/PD9. Nothing is checked: callers pass valid
// indexes.
#ifndef STM32_P407_H
#define STM32_P407_H

#include <cstdint>

#include "stm32f4xx.h"
#include "stm_eval.h"

enum : int { LED0 = 0, LED1 = 1, LED2 = 2, LED3 = 3, LEDn = 4 };
enum : int { BUTTON_WKUP = 0, BUTTON_TAMPER = 1, BUTTONn = 7 };
constexpr int BUTTON_FALLING = BUTTON_TAMPER;  // the button that reads 0 pressed
enum : int { COM1 = 0, COM2 = 1, COMn = 2 };

extern GPIO_TypeDef* const GPIO_PORT[LEDn];
extern const uint16_t      GPIO_PIN[LEDn];
extern const uint32_t      GPIO_CLK[LEDn];

// Button tables: one row per button and a last row of zeros.
extern GPIO_TypeDef* const BUTTON_PORT[BUTTONn + 1];
extern const uint16_t      BUTTON_PIN[BUTTONn + 1];
extern const uint32_t      BUTTON_CLK[BUTTONn + 1];
extern const uint16_t      BUTTON_EXTI_LINE[BUTTONn + 1];
extern const uint16_t      BUTTON_PORT_SOURCE[BUTTONn + 1];
extern const uint16_t      BUTTON_PIN_SOURCE[BUTTONn + 1];
extern const uint16_t      BUTTON_IRQn[BUTTONn + 1];

extern USART_TypeDef* const COM_USART[COMn];
extern GPIO_TypeDef* const  COM_TX_PORT[COMn];
extern GPIO_TypeDef* const  COM_RX_PORT[COMn];
extern const uint32_t       COM_TX_PORT_CLK[COMn];
extern const uint32_t       COM_RX_PORT_CLK[COMn];
extern const uint16_t       COM_TX_PIN[COMn];
extern const uint16_t       COM_RX_PIN[COMn];
extern const uint16_t       COM_TX_PIN_SOURCE[COMn];
extern const uint16_t       COM_RX_PIN_SOURCE[COMn];
extern const uint16_t       COM_TX_AF[COMn];
extern const uint16_t       COM_RX_AF[COMn];

#endif
