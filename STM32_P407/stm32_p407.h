// Board support of the Olimex STM32-P407: its four LEDs, its two push
// buttons and five joystick contacts, and its two serial ports, as seven
// operations over constant pin tables (src/stm_eval.h). The
// STM32F4-Discovery's board module gives its own tables to the same
// operations, so programs call them the same way on both.
//
// Indexes: LEDs 0..3 (PF6..PF9, lit when high); buttons 0 WKUP (PA0, reads 1
// pressed), 1 TAMPER (PC13, reads 0 pressed), 2..6 joystick contacts (PG6,
// PG11, PG7, PG8, PG15, read 1 pressed); COM 0 USART6 on PC6/PG9 (the
// console), COM 1 USART3 on PD8/PD9. The button tables end with a row of
// zeros. Nothing is checked: callers pass valid indexes.
#ifndef STM32_P407_H
#define STM32_P407_H

#include <cstdint>

#include "stm32f4xx.h"
#include "stm_eval.h"

enum : int { LED0 = 0, LED1 = 1, LED2 = 2, LED3 = 3, LEDn = 4 };
enum : int { BUTTON_WKUP = 0, BUTTON_TAMPER = 1, BUTTONn = 7 };
constexpr int BUTTON_FALLING = BUTTON_TAMPER;  // the button that reads 0 pressed
enum : int { COM1 = 0, COM2 = 1, COMn = 2 };

#endif
