// The port contract: what the kernel calls on the processor port, and what the
// port relies on in the kernel. The Cortex-M4 port (port/) and the host port
// (sim/) both implement exactly this header.
//
// What the port relies on in the kernel:
//  - TaskDescr::StackPtr is the first word of a task record. OScontext stores
//    the outgoing task's stack pointer there and loads the incoming one's.
//  - G_OStaskNow names the running task. OSstart sets it for the start-up
//    task; afterwards only OScontext writes it.
//  - G_OSisrTbl[e - 15] is the handler of exception e (15 SysTick, 16 + n
//    external interrupt n). The dispatcher calls it on the interrupt stack.
//  - G_OSstate, the hand-shake between interrupt exits and the kernel:
//      [0] non-zero while a handler runs under the dispatcher; the kernel then
//          queues requests (see TovrinIsrQueue.inc). The port saves and
//          restores it per nesting.
//      [1] 0 once a request was queued and no exit to task level has taken
//          note of it; the port sets it non-zero at such an exit.
//      [2] non-zero while a task-level kernel call runs (a quick call, which
//          runs with interrupts masked, sets it when it switches), or once
//          the port has decided to enter the kernel at an interrupt exit.
//      [3] non-zero while that call is finishing (after its first pass).
//      [4] set by the port when it found the call finishing: run it again.
//    At the exit of the outermost interrupt to task level with [1] zero the
//    port sets [1], sets [4] |= [3], and when [2] and [4] are both zero sets
//    [2] and makes the interrupted task call Tovrin(0, NULL, 0) at task level
//    with interrupts enabled before it continues its own code.
//  - TSKstart(fn) is the entry of every new task (planted by OSstack).
//
// Interrupts are masked only briefly: the kernel's lists are changed at task
// level, inside the full pass with interrupts enabled, or inside a quick call
// of a few list operations with interrupts masked.
#ifndef TOVRIN_PORT_H
#define TOVRIN_PORT_H

#include "Tovrin.h"

extern "C" {

// Switch to task next. Called only by Tovrin at task level, with G_OSstate[2]
// set and G_OStaskNow still naming the calling task. Saves the callee-saved
// context (on the target: r4-r11, lr, s16-s31, FPSCR, CPACR, APSR.Q) on the
// caller's stack, stores the stack pointer in the caller's StackPtr, makes next
// the value of G_OStaskNow and continues next where it was switched out (or
// enters TSKstart(fn) from its first frame). Returns in the caller only when
// the caller is switched in again.
// The interrupt mask belongs to the task: the incoming task gets back the mask
// it had when it was switched out, and a new task starts with interrupts
// enabled. A task that masks interrupts and then blocks in the kernel (an
// idle task reading a mailbox masked, say) does not hand its mask on, and a
// task resumed inside an interrupt-exit pass finds interrupts enabled, as
// they were when that pass began.
void OScontext(TaskDescr* next);

// Build the first frame of a new task whose stack area is [base, base + size)
// with an 8-byte aligned top, so that the first OScontext into it enters
// TSKstart(fn). Returns the initial StackPtr; the frame takes OS_FIRST_FRAME
// bytes at the top of the area. With size 0 it records the running code's
// floating-point state as the one every later task starts with and returns
// base unchanged (OSstart does this for the start-up task before any other).
void* OSstack(void* base, int size, TaskFunc fn);

// Disable interrupts; enable them again when enable is non-zero. Returns 1 if
// they were enabled before the call. Usual pair: x = OSintCtrl(0); ...;
// OSintCtrl(x). Callable from tasks and handlers.
int OSintCtrl(int enable);

// 1 if interrupts are enabled; changes nothing.
int OSisrInfo(void);

// The default entry of every G_OSisrTbl slot: returns at once.
void OSinvalidISR(void);

// Why the system stopped.
enum OSfatalWhy {
  OS_FATAL_GUARD = 1,  // outgoing task's stack guard word overwritten
  OS_FATAL_QUEUE = 2,  // interrupt-level request queue full
  OS_FATAL_POOL  = 3,  // a kernel pool exhausted (configuration C)
  OS_FATAL_HEAP  = 4,  // the heap exhausted (configuration B)
  OS_FATAL_ARG   = 5,  // creation arguments that would corrupt memory
  // Stops of the lwIP operating-system layers (net/ports/).
  OS_FATAL_NET_FULL   = 6, // a parking, slot or thread table of the layer full
  OS_FATAL_NET_STACK  = 7, // an lwIP thread asked for more stack than the layer has
  OS_FATAL_NET_ASSERT = 8, // an lwIP assertion failed (its text printed first)
};

// The fatal stop. The target disables interrupts and loops for ever without a
// word; the host prints one line naming the reason on stderr and exits with
// OS_FATAL_EXIT so that tests can tell it apart.
[[noreturn]] void OSfatal(int why);

} // extern "C"

// Each port also supplies, in its own TovrinPortArch.h, the inline pair
//   int OSirqSave(void)         mask interrupts, return the previous state
//   void OSirqRestore(int)      put that state back
// for the kernel's critical sections of a few instructions. A port may also
// write the commonest paths of the kernel for its processor, in a file the
// kernel includes in its own unit (the records and variables in view):
//   OS_PORT_ENTRY               the name of that file, which defines Tovrin
//                               (the kernel's own otherwise) from the quick
//                               forms of TovrinPass.inc
//   OS_PORT_SWITCH              it also defines OSquickSwitch, the quick
//                               calls' switch and end (see quickSwitch)
//   OS_PORT_FORMS               its entry also does the simple resume and
//                               self-suspension; the kernel's forms for them
//                               are then only the fallbacks
// A port whose tasks run on stacks of its own rather than in the areas the
// kernel gives them (the host, whose stacks must be far larger) defines
//   OS_PORT_STACK               and int OSstackChk(TaskDescr*, int flag), which
//                               answers TSKstkChk for a task with an area:
//                               the bytes it used of the stack it runs on
//                               (flag 0) or left untouched (flag non-zero)
#include "TovrinPortArch.h"

constexpr int OS_FIRST_FRAME = 112; // bytes of the first frame OSstack builds
constexpr int OS_FATAL_EXIT  = 70;  // host exit status of a fatal stop

#endif
