// What a program of the STM32F4 boards includes for the chip: the register
// map (stm32f4_regs.h) and the peripheral library over it (stm32f4xx_lib.h).
#ifndef STM32F4XX_H
#define STM32F4XX_H

#include "stm32f4_regs.h"
#include "stm32f4xx_lib.h"

#endif
