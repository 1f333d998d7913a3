// Clock set-up of the two boards and the core clock it leaves running.
#ifndef SYSTEM_STM32F4XX_H
#define SYSTEM_STM32F4XX_H

#include <cstdint>

extern "C" {

// Core (AHB) clock in Hz, as found in the clock registers by the last
// SystemCoreClockUpdate. Read it to derive SysTick and baud-rate settings.
extern uint32_t SystemCoreClock;

// Brings the clocks to their reset state and then up on the board's crystal
// through the PLL: STM32-P407 (STM32_P407 defined) 25 MHz crystal, 168 MHz;
// STM32F4-Discovery 8 MHz crystal, 144 MHz. APB2 runs at half, APB1 at a
// quarter of the core clock; flash at 5 wait states. Every wait is bounded:
// without a working crystal or PLL the chip stays on its 16 MHz internal
// oscillator. Called at reset before memory is initialised, and may be called
// again later by a running program.
void SystemInit(void);

// Sets SystemCoreClock from the clock registers.
void SystemCoreClockUpdate(void);

}

#endif
