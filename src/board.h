// The board a program is built for: the STM32-P407's board module when
// STM32_P407 is defined, else the STM32F4-Discovery's. Both give the same
// evaluation-board operations (stm_eval.h) over their own pin tables, so the
// sources that both boards share include this header only.
#ifndef BOARD_H
#define BOARD_H

#if defined(STM32_P407)
#include "stm32_p407.h"
#else
#include "stm32f4_discovery.h"
#endif

#endif
