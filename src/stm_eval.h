// The evaluation-board operations of both boards: LEDs, push buttons and
// serial ports behind their index, over the constant pin tables declared
// here, which each board module defines with its own rows (stm32_p407.cpp,
// stm32f4_discovery.cpp; the indexes in their headers). Nothing is checked:
// callers pass valid indexes.
#ifndef STM_EVAL_H
#define STM_EVAL_H

#include <cstdint>

#include "stm32f4xx.h"

enum : int { BUTTON_MODE_GPIO = 0, BUTTON_MODE_EXTI = 1 };

// LEDs: port, pin mask, AHB1 clock-enable mask.
extern GPIO_TypeDef* const GPIO_PORT[];
extern const uint16_t      GPIO_PIN[];
extern const uint32_t      GPIO_CLK[];

// Buttons: port, pin mask, AHB1 clock, EXTI line, the line multiplexer's
// port and pin numbers, interrupt number.
extern GPIO_TypeDef* const BUTTON_PORT[];
extern const uint16_t      BUTTON_PIN[];
extern const uint32_t      BUTTON_CLK[];
extern const uint16_t      BUTTON_EXTI_LINE[];
extern const uint16_t      BUTTON_PORT_SOURCE[];
extern const uint16_t      BUTTON_PIN_SOURCE[];
extern const uint16_t      BUTTON_IRQn[];

// Serial ports: USART, TX and RX ports, their clocks, pins, pin numbers and
// alternate functions.
extern USART_TypeDef* const COM_USART[];
extern GPIO_TypeDef* const  COM_TX_PORT[];
extern GPIO_TypeDef* const  COM_RX_PORT[];
extern const uint32_t       COM_TX_PORT_CLK[];
extern const uint32_t       COM_RX_PORT_CLK[];
extern const uint16_t       COM_TX_PIN[];
extern const uint16_t       COM_RX_PIN[];
extern const uint16_t       COM_TX_PIN_SOURCE[];
extern const uint16_t       COM_RX_PIN_SOURCE[];
extern const uint16_t       COM_TX_AF[];
extern const uint16_t       COM_RX_AF[];

// Clock and output pin (push-pull, pull-up, 50 MHz); the level stays low.
void STM_EVAL_LEDInit(int led);
void STM_EVAL_LEDOn(int led);      // bit-set half of the set/reset register
void STM_EVAL_LEDOff(int led);     // bit-reset half
void STM_EVAL_LEDToggle(int led);  // read-modify-write of ODR

// Mode BUTTON_MODE_EXTI: also the EXTI line (on the edge of the press: the
// rising edge, the falling edge for the one button of the board module's
// BUTTON_FALLING that reads 0 pressed) and its interrupt in the NVIC at the
// lowest priority. The program stores the handler and clears the line.
void     STM_EVAL_PBInit(int button, int mode);
uint32_t STM_EVAL_PBGetState(int button);  // the pin's level, 1 high

// Pins, clocks and the USART with the caller's settings, then enabled.
void STM_EVAL_COMInit(int com, USART_InitTypeDef* init);

#endif
