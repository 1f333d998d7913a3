// Layout checks of the Cortex-M4 port, compiled into every firmware image
// with that image's kernel configuration (the port library hands this file
// to each image that links it).
//
// TovrinM4.h checks the frames against the offsets its assembly uses. Here
// the kernel's side: the task record that OScontext reads and writes through
// its first word, the size of the first frame that the kernel reserves, and
// the size of the interrupt handler table that ISRdispatch indexes.
// Images without a kernel configuration have no task record to check.
#include "TovrinM4.h"

#if defined(OS_DEMO) || defined(OS_CMSIS_RTOS)
#include "TovrinPort.h"

static_assert(offsetof(TaskDescr, StackPtr) == OS_TASK_STACKPTR,
              "OScontext keeps the stack pointer in the first word of the task record");
static_assert(OS_FIRST_FRAME == sizeof(M4SwitchFrame),
              "the kernel's first-frame size must match the switch frame OSstack builds");
static_assert(sizeof(void*) == 4 && sizeof(MbxWord) == 4,
              "the task record is laid out for 32-bit words on the target");
// The vector table (TovrinResetM4.S) sends SysTick and external interrupts
// 0 to 239 to ISRdispatch, which indexes G_OSisrTbl by exception number
// without a bounds check: the kernel's table must have exactly one entry for
// each of those 241 vectors.
static_assert(OS_ISR_ENTRIES == 241 && OS_ISR_ENTRIES == M4_ISR_ENTRIES,
              "G_OSisrTbl must have one entry per vector that goes to ISRdispatch: "
              "SysTick and external interrupts 0 to 239 (241)");
#endif
