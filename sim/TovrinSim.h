// The host port: the processor and its interrupt controller, simulated on
// Linux, for the kernel and the programs compiled unchanged.
//
// What stands for what:
//  - The processor is one host thread, the kernel thread: the thread that
//    called OSstart. Every task runs on it, each in a ucontext of its own with
//    a 256 KiB host stack (mmap'd, a guard page below, never freed: tasks are
//    never deleted). The start-up task "A&E" keeps the stack of main.
//  - A task's own stack area (from the kernel's pool or heap) only holds the
//    112-byte first frame that OSstack writes at its top; the task never runs
//    on it. So the guard word stays intact and the stack check reports the
//    112 bytes of that frame for ever.
//  - PRIMASK is a flag of the simulated processor (OSintCtrl, OSisrInfo).
//    As on the target, the mask belongs to the task: OScontext keeps the
//    outgoing task's mask with its context and gives the incoming task its
//    own back (a new task starts with interrupts enabled), so a task that
//    blocks with interrupts masked does not hand the mask on.
//  - The interrupt controller keeps a pending bit and a priority for every
//    exception the kernel dispatches: 15 SysTick, 16 + n external interrupt n
//    (handler G_OSisrTbl[exc - 15]). Priorities run 0 (most urgent) to 255
//    (least urgent, the default). A pending exception is taken when
//    interrupts are enabled and it is more urgent than every exception being
//    handled; of several, the most urgent goes first, ties by the lower
//    number. Raising an exception that is already pending changes nothing.
//  - Raised on the kernel thread (a task, a handler, a device model running
//    there), an exception that can be taken is taken before SIMirqRaise
//    returns. Raised on another host thread (device threads, the real-time
//    clock), it reaches the kernel thread as the signal SIGUSR1, whose
//    handler takes it on the stack of whatever was running: a busy task is
//    preempted there. What cannot be taken at once (interrupts masked, a
//    handler of equal or greater urgency running) stays pending and is taken
//    as soon as it can be: when OSintCtrl enables interrupts, when the
//    blocking handler returns.
//  - Dispatch and interrupt exit follow the target's ISRdispatch step by
//    step, G_OSstate protocol included; the kernel pass of an interrupt exit
//    runs on the interrupted task's stack, inside the signal handler frame.
//  - The fatal stop prints "Tovrin fatal stop: <reason>" on stderr and exits
//    with OS_FATAL_EXIT.
//  - Idle time (virtual time only): a program that can do nothing but idle
//    must not freeze its clock. A wait for an interrupt (SIMwaitForInterrupt,
//    the target's WFI) lets the board move time on to the next tick or
//    device event at once; an idle task that spins in an empty loop is
//    noticed by a watcher thread (SIMidleWatch) and interrupted to do the
//    same. Either way time moves on the kernel thread, as a device access
//    moves it, so runs stay deterministic.
//
// Rules the programs and the kernel must keep on the host:
//  - The kernel and the tasks run on the kernel thread only. Other host
//    threads touch no kernel data; they reach the program through
//    SIMirqRaise (and their own device state).
//  - The signal SIGUSR1 belongs to the port.
//  - All tasks share one host thread, and with it the C library's locks and
//    thread-local state: a task preempted inside malloc or stdio and a task
//    that runs meanwhile and calls them would deadlock or corrupt the stream.
//    Code that can be preempted there must hold a kernel mutex for it, as
//    the target requires anyway (G_OSmutex around heap and console use), and
//    interrupt handlers use neither the heap nor stdio. Interrupts save and
//    restore errno, so an interrupted task keeps its own.
//  - Tick-based tests run in virtual time: do not start the real-time clock,
//    advance the ticks with SIMtickAdvance.
#ifndef TOVRIN_SIM_H
#define TOVRIN_SIM_H

#include "TovrinPort.h"

constexpr int SIM_EXC_SYSTICK  = 15;                          // SysTick
constexpr int SIM_EXC_IRQ0     = 16;                          // external interrupt n is SIM_EXC_IRQ0 + n
constexpr int SIM_EXC_LAST     = SIM_EXC_SYSTICK + OS_ISR_ENTRIES - 1;
constexpr int SIM_PRIO_LOWEST  = 255;                         // every exception's priority at start
constexpr int SIM_TASK_STACK   = 256 * 1024;                  // bytes of a task's host stack

extern "C" {

// Priority of exception exc (SIM_EXC_SYSTICK .. SIM_EXC_LAST): 0 is the most
// urgent, 255 the least. Kernel thread, like the NVIC and SHPR writes it
// stands for.
void SIMirqPriority(int exc, int prio);

// Mark exception exc pending, from any host thread or handler (see above for
// when it is taken).
void SIMirqRaise(int exc);

// The real-time clock: from now on a host thread raises SysTick hz times a
// second, on absolute deadlines. For programs run by hand and end-to-end
// tests; at most once per process.
void SIMclockStart(int hz);

// Virtual time: raise SysTick n times, each tick taken before the next is
// raised, so that none is lost. On the kernel thread every tick is taken,
// with its interrupt exit (and the kernel pass that may start there), before
// SIMtickAdvance goes on: the caller is interrupted at this call as a task is
// by a real tick. Calling it there with interrupts masked or from a handler
// of equal or greater urgency than SysTick is an error that stops the
// program. From another host thread it returns once the n-th tick was taken.
void SIMtickAdvance(int n);

// Wait for an interrupt, like the WFI instruction: returns at once when an
// exception is pending that is more urgent than the running code (taken first
// if interrupts are enabled), else sleeps until one is raised. Interrupts
// masked, it wakes without taking the exception. It may also return early.
// In virtual time it first lets the board move time on (SIMidle).
void SIMwaitForInterrupt(void);

// Virtual time: from now on a host thread watches the kernel thread, and
// once it has spun in the idle task (an empty loop) for a while of its own
// processor time, with interrupts enabled and nothing pending, handled or in
// a kernel call, interrupts it to call SIMidle there. At most once started;
// after OSstart.
void SIMidleWatch(void);

// Supplied by the board, absent without one: in virtual time moves time on
// to the next tick or device event, on the kernel thread, so that its
// interrupt is raised there; returns 1 if time moved. 0 in real time or
// when nothing is scheduled.
int SIMidle(void) __attribute__((weak));

} // extern "C"

#endif
