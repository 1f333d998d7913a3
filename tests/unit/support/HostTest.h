// What the kernel tests (kernel/ktest.h) and the CMSIS-RTOS layer tests
// (cmsis/ctest.h) share on the host: the program's idle task and tick
// call-back, the trace the tasks leave, and a way to run a function at
// interrupt level.
//
// Time is virtual: the idle task advances the tick whenever no other task is
// ready. A test whose tasks all wait for ever would spin there, so the idle
// task gives up after HTidleLimit ticks and ends the process with status 3.
#ifndef HOST_TEST_H
#define HOST_TEST_H

#include <string>

// Ticks the idle task advances before it gives up; each test program
// defines it.
extern const int HTidleLimit;

// The trace: tokens separated by single spaces ("the tasks ran A, C, B").
extern std::string g_trace;
void tok(const std::string& s);

// Runs fn as the handler of an external interrupt, at interrupt level,
// raised from the calling task (taken at once when interrupts are enabled).
void HTasIsr(void (*fn)(void));

#endif
