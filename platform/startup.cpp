// Run-time start-up: from the port's reset entry to main.
//
// The port's OSreset sets the main stack, calls SystemInit and then _start,
// which makes the C and C++ run-time environment and runs the program:
//   1. full access to the FPU and default-NaN mode, before any code that the
//      compiler may give floating-point instructions;
//   2. .data copied from its flash image, .bss cleared;
//   3. SystemCoreClock taken from the clock registers (SystemInit ran before
//      memory was set up, so it could not leave the value behind);
//   4. C++ static constructors (and anything else in .init_array);
//   5. interrupts unmasked, main, and exit with its result.
// The heap and the port's .osnoinit block are left as they are.
#include <cstdint>
#include <cstdlib>

#include "stm32f4_regs.h"
#include "system_stm32f4xx.h"

// Bounds of the initialised and cleared data, from the linker script.
extern "C" uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[];

extern "C" void __libc_init_array(void);

// C++ forbids naming main in a program; the asm label reaches it anyway.
extern "C" int ProgramMain(void) __asm__("main");

// __libc_init_array calls _init for the .init section of the toolchain's crt
// files, which are not linked; constructors are in .init_array.
extern "C" void _init(void) {}

extern "C" [[noreturn]] void _start(void) {
  SCB->CPACR |= SCB_CPACR_CP10_CP11_FULL;
  // The FPU is usable only once the CPACR write has completed and the
  // pipeline no longer holds instructions fetched before it.
  __asm__ volatile("dsb\n\tisb" ::: "memory");
  __asm__ volatile("vmsr fpscr, %0" ::"r"(FPSCR_DN));  // default-NaN mode

  for (uint32_t *src = _sidata, *dst = _sdata; dst < _edata;) {
    *dst++ = *src++;
  }
  for (uint32_t* dst = _sbss; dst < _ebss;) {
    *dst++ = 0;
  }

  SystemCoreClockUpdate();
  __libc_init_array();

  __asm__ volatile("cpsie i" ::: "memory");
  exit(ProgramMain());
}
