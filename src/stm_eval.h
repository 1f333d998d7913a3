// The evaluation-board operations of both boards: LEDs, push buttons and
// serial ports behind their index, over the constant pin tables that each
// board module defines (GPIO_PORT, BUTTON_PIN, COM_USART, ...; see
// stm32_p407.h and stm32f4_discovery.h). Nothing is checked: callers pass
// valid indexes.
#ifndef STM_EVAL_H
#define STM_EVAL_H

#include <cstdint>

#include "stm32f4xx.h"

enum : int { BUTTON_MODE_GPIO = 0, BUTTON_MODE_EXTI = 1 };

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
