// What the host port gives the kernel inline: masking interrupts for a few
// instructions, through the simulated PRIMASK. OSirqSave returns non-zero when
// interrupts were masked already, and masks; OSirqRestore puts the state back.
#ifndef TOVRIN_PORT_ARCH_H
#define TOVRIN_PORT_ARCH_H

extern "C" int OSintCtrl(int enable);

static inline int OSirqSave(void) { return !OSintCtrl(0); }

static inline void OSirqRestore(int masked) {
  if (!masked) OSintCtrl(1);
}

#endif
