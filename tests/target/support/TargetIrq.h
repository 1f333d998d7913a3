// Interrupts and SysTick for test images that run the kernel.
//
// A test raises device interrupts itself, through NVIC STIR, so that each one
// arrives at a known point of its code; interrupts that no device of QEMU's
// board raises serve for that. The handlers go into the kernel's table
// (G_OSisrTbl), which the port's dispatcher reads.
//
// Header only: the support library (TargetTest.cpp) is built once, without
// the kernel, for images with and without one.
#ifndef TARGET_IRQ_H
#define TARGET_IRQ_H

#include <cstdint>

#include "Tovrin.h"
#include "stm32f4_regs.h"

// Device interrupt irq (NVIC number) goes to handler, at NVIC priority prio
// (smaller is more urgent), and is enabled.
inline void TTattach(int irq, uint8_t prio, void (*handler)(void)) {
  G_OSisrTbl[irq + 1] = handler;
  NVIC->IPR[irq] = prio;
  NVIC->ISER[irq / 32] = 1u << (irq % 32);
}

// Pends device interrupt irq. When it is enabled and more urgent than the
// running code, its handler has run when this returns.
inline void TTraise(int irq) {
  NVIC->STIR = static_cast<uint32_t>(irq);
  __asm__ volatile("dsb\n\tisb" ::: "memory");
}

// SysTick's handler becomes handler (the kernel tick unless told otherwise),
// then SysTick starts a full period: an interrupt every cycles processor
// clocks.
inline void TTstartTick(uint32_t cycles, void (*handler)(void) = TIMtick) {
  G_OSisrTbl[0] = handler;
  SysTick->LOAD = cycles - 1;
  SysTick->VAL  = 0;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
}

#endif
