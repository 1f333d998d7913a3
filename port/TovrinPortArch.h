// What the Cortex-M4 port gives the kernel inline: masking interrupts for a
// few instructions without a call. OSirqSave returns the previous PRIMASK
// (non-zero: interrupts were masked) and masks; OSirqRestore puts it back.
// Also the name of its entry and switch (see TovrinPort.h).
#ifndef TOVRIN_PORT_ARCH_H
#define TOVRIN_PORT_ARCH_H

static inline int OSirqSave(void) {
  int primask;
  __asm__ volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask)::"memory");
  return primask;
}

static inline void OSirqRestore(int primask) {
  __asm__ volatile("msr primask, %0" ::"r"(primask) : "memory");
}

// Tovrin's entry, with its simple resume and self-suspension, and the quick
// calls' switch, written for this processor (included by the kernel).
#define OS_PORT_ENTRY  "TovrinEntryM4.inc"
#define OS_PORT_SWITCH 1
#define OS_PORT_FORMS  1

#endif
