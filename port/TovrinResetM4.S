@ Cortex-M4F port: vector table, reset entry, the port's RAM block and the
@ default system handlers.
@
@ Every image carries this unchanged. Programs never edit the vector table:
@ SysTick and all external interrupts go to ISRdispatch, which finds the
@ program's handler in G_OSisrTbl; the supervisor call goes to OSsvcDispatch.
@
@ The port's RAM block lies after all other data and is not cleared at reset
@ (section .osnoinit, placed last in RAM by the linker script), upward:
@   g_InitFPSCR, g_InitCPACR   FP state new tasks start with (set by OSstart)
@   main stack                 __stack_base .. __initial_sp: main, then "A&E";
@                              the linker script makes it, __main_stack_size
@                              bytes (1024 unless the image sets its own)
@   interrupt stack, 1024      StackBaseISR (= __initial_sp) .. StackISR
@ An overflow of the main stack runs into the two FP words first; the
@ interrupt stack overflows into the main stack. Neither carries a guard.

#include "TovrinM4.h"

    .syntax unified
    .cpu    cortex-m4
    .thumb

    .equ    OS_ISR_STACK, 1024

    .section .osnoinit.fp, "aw", %nobits
    .balign 8
    .global g_InitFPSCR, g_InitCPACR
g_InitFPSCR:
    .space  4
g_InitCPACR:
    .space  4

    .section .osnoinit.isr, "aw", %nobits
    .balign 8
    .global StackBaseISR, StackISR
StackBaseISR:
    .space  OS_ISR_STACK
StackISR:
    .if (OS_ISR_STACK % 8)
    .error  "stack tops must stay 8-byte aligned"
    .endif

    .section .isr_vector, "a", %progbits
    .global g_pfnVectors, __vector_table, __Vectors
    .type   g_pfnVectors, %object
g_pfnVectors:
__vector_table:
__Vectors:
    .word   __initial_sp
    .word   OSreset
    .word   NMI_Handler
    .word   HardFault_Handler
    .word   MemManage_Handler
    .word   BusFault_Handler
    .word   UsageFault_Handler
    .word   0, 0, 0, 0
    .word   OSsvcDispatch
    .word   DebugMon_Handler
    .word   0
    .word   PendSV_Handler              @ never pended: switches are plain calls
    .if     . - g_pfnVectors != M4_EXC_SYSTICK * 4
    .error  "SysTick's entry follows the processor's own exceptions"
    .endif
    .rept   M4_ISR_ENTRIES              @ SysTick, external interrupts 0 to 239
    .word   ISRdispatch
    .endr
    .size   g_pfnVectors, . - g_pfnVectors
    .if     . - g_pfnVectors != 256 * 4
    .error  "the vector table has 256 entries"
    .endif

    .section .text.OSreset, "ax", %progbits
@ ---------------------------------------------------------------------------
@ OSreset: the reset entry.
@
@ The processor has loaded SP from entry 0 already; loading it again keeps a
@ debugger's "jump to reset" sound. SystemInit sets up the board's clocks
@ before the run-time start-up copies and clears memory (faster at full
@ clock); _start then enables the FPU, sets FPSCR and calls main with
@ interrupts enabled. It does not come back; if it did, stop here.
@ ---------------------------------------------------------------------------
    .global OSreset
    .type   OSreset, %function
    .thumb_func
OSreset:
    ldr     sp, =__initial_sp
    bl      SystemInit
    bl      _start
1:  b       1b
    .size   OSreset, . - OSreset
    .ltorg

@ Default system handlers: each stops at its own address with the faulting
@ context left on the stack, so a debugger shows which one was taken.
@ Programs may define their own under the same names.
    .macro  OS_STOP_HANDLER name
    .section .text.\name, "ax", %progbits
    .weak   \name
    .type   \name, %function
    .thumb_func
\name:
    b       \name
    .size   \name, . - \name
    .endm

    OS_STOP_HANDLER NMI_Handler
    OS_STOP_HANDLER HardFault_Handler
    OS_STOP_HANDLER MemManage_Handler
    OS_STOP_HANDLER BusFault_Handler
    OS_STOP_HANDLER UsageFault_Handler
    OS_STOP_HANDLER DebugMon_Handler
    OS_STOP_HANDLER PendSV_Handler
