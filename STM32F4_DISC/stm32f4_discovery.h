// Board support of the STM32F4-Discovery on its base board: its four LEDs,
// its user button and its serial port, as the evaluation-board operations
// over constant pin tables (src/stm_eval.h), like the STM32-P407's.
//
// Indexes: LEDs 0 green (PD12), 1 orange (PD13), 2 red (PD14), 3 blue
// (PD15), lit when high; button 0 the user button (PA0, reads 1 pressed,
// EXTI line 0); COM 0 USART6 on PC6/PC7 (the console, on the base board's
// serial connector). Nothing is checked: callers pass valid indexes.
//
// The card slot of the base board is on the SDIO interface: its driver is
// stm32f4_discovery_sdio_sd.h.
#ifndef STM32F4_DISCOVERY_H
#define STM32F4_DISCOVERY_H

#include <cstdint>

#include "stm32f4xx.h"
#include "stm_eval.h"

enum : int { LED4 = 0, LED3 = 1, LED5 = 2, LED6 = 3, LEDn = 4 };  // the names printed on the board
enum : int { BUTTON_USER = 0, BUTTONn = 1 };
constexpr int BUTTON_FALLING = -1;  // the user button reads 1 pressed: every line on the rising edge
enum : int { COM1 = 0, COMn = 1 };

#endif
