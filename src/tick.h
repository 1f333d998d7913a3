// The kernel tick of every program: SysTick at the most urgent exception
// priority, each tick handled by the kernel's TIMtick (which then calls the
// program's TIMcallBack). The kernel demonstrations tick TICK_HZ times a
// second from the STM32-P407's 168 MHz processor clock; the shell and the
// web programs give the reload of their own rate and board.
#ifndef TICK_H
#define TICK_H

#include <cstdint>

#include "Tovrin.h"
#include "stm32f4xx.h"

constexpr int      TICK_HZ = 100;
constexpr uint32_t CORE_HZ = 168000000u;  // the clock SystemInit sets up on the board

// The top three bits of SysTick's priority field (SHPR3 bits 29 to 31).
constexpr uint32_t TICK_PRIO_TOP = 7u << 29;

// Starts the tick: those priority bits cleared (the others stay as they
// are), the handler stored, reload and control written (the current value
// is not). Everything the tick hook touches must exist before.
inline void TickStart(uint32_t reload = CORE_HZ / TICK_HZ - 1) {
  SCB->SHPR3 &= ~TICK_PRIO_TOP;
  G_OSisrTbl[0] = TIMtick;
  SysTick->LOAD = reload;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
}

#endif
