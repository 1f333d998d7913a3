// What the host port gives the kernel inline: masking interrupts for a few
// instructions, through the simulated PRIMASK. OSirqSave returns non-zero when
// interrupts were masked already, and masks; OSirqRestore puts the state back.
// Also its own measure of the tasks' stacks (see TovrinPort.h).
//
// OSirqRestore is also where the simulated processor's own work is counted.
// In virtual time a program whose tasks only compute (they neither print nor
// wait) would otherwise never see time pass. Each OSirqRestore that enables
// interrupts again is charged SIM_CPU_CALL_CYCLES of work, a stand-in for the
// code around it. Every task-level kernel call passes here, and so does every
// request that a handler queues or has done in place; handlers run with
// interrupts enabled, so their calls are charged just as the tasks' are.
// Code that keeps interrupts masked throughout is not charged. The board
// (sim/SimClock.cpp) turns the cycles into virtual time; without a board, or
// in real time, nothing happens.
//
// Included by TovrinPort.h only, after its declaration of OSintCtrl.
#ifndef TOVRIN_PORT_ARCH_H
#define TOVRIN_PORT_ARCH_H

extern "C" void SIMcpuSpend(unsigned cycles) __attribute__((weak));

// Tasks run on host stacks (TovrinSim.h's SIM_TASK_STACK), not in the areas
// the kernel gives them, so their stack use is measured there.
#define OS_PORT_STACK 1
extern "C" int OSstackChk(TaskDescr* task, int flag);

constexpr unsigned SIM_CPU_CALL_CYCLES = 1000;

static inline int OSirqSave(void) { return !OSintCtrl(0); }

static inline void OSirqRestore(int masked) {
  if (masked) return;
  OSintCtrl(1);
  if (SIMcpuSpend != nullptr) SIMcpuSpend(SIM_CPU_CALL_CYCLES);
}

#endif
