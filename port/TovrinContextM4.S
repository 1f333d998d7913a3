@ Cortex-M4F port: task context switch, first stack frame, interrupt control
@ and the fatal stop.
@
@ A task switch is a plain call made by the kernel pass at task level; no
@ exception takes part. OScontext therefore keeps only what a called function
@ must preserve (r4-r11, the return address, s16-s31, FPSCR) plus three pieces
@ of processor state that belong to a task rather than to the processor:
@   - its floating-point access (CPACR): a task may turn its FP off and keep
@     it off, and then pays nothing for FP at its switches;
@   - its saturation flag APSR.Q, which no call convention preserves;
@   - its interrupt mask (PRIMASK). A task that masks interrupts and calls the
@     kernel may be switched out inside that call; the next task gets back
@     the mask it had when it was switched out, not the caller's. In
@     particular a task resumed into an interrupt-exit pass always finds
@     interrupts enabled, as they were when that pass began, and so can end
@     the pass with its supervisor call. A new task starts with interrupts
@     enabled.
@ The interrupt mask travels in bit 0 of the saved CPACR word, a reserved bit
@ of the register that is cleared before the word is written back.
@
@ Everything runs on the main stack; the switch exchanges SP. The frame
@ layout (M4SwitchFrame) is in TovrinM4.h.

#include "TovrinM4.h"

    .syntax unified
    .cpu    cortex-m4
    .fpu    fpv4-sp-d16
    .thumb

@ The push and pop sequences below produce exactly the switch frame.
    .if SWF_CPACR - SWF_FPSCR != 4 || SWF_S16 - SWF_CPACR != 4
    .error "switch frame: FPSCR and CPACR words are pushed as a pair below s16"
    .endif
    .if SWF_QWORD - SWF_S16 != 64 || SWF_R4 - SWF_QWORD != 4 || SWF_RETURN - SWF_R4 != 32
    .error "switch frame: s16-s31 lie below the Q word, r4-r11 and the return address"
    .endif
    .if SWF_SIZE - SWF_RETURN != 4
    .error "switch frame: the return address is the top word"
    .endif

    .section .text.OScontext, "ax", %progbits
@ ---------------------------------------------------------------------------
@ void OScontext(TaskDescr* next)
@
@ Entry: r0 = next, lr = return address into the kernel pass; task level,
@ G_OSstate[2] set, G_OStaskNow = the calling task; interrupts as the caller
@ has them.
@
@ Saved on the caller's stack (upward from the new StackPtr):
@   FPSCR word | CPACR word + mask | s16-s31 or a 16-word gap | Q word | r4-r11 | lr
@
@ Order of the steps:
@   - The integer part (Q word, r4-r11, lr) goes first and needs no
@     masking: nothing an interrupt does touches it.
@   - CPACR is read and the FP registers saved with interrupts masked: an
@     interrupt arriving between the read and the save would run with an FP
@     state that no longer matches what is being recorded. The mask noted
@     there is the caller's own, and is kept in the frame.
@   - The stack pointer and G_OStaskNow are exchanged with interrupts as the
@     caller had them: the kernel is busy, so an interrupt meanwhile only
@     pushes its frame on the current stack and queues its requests.
@   - CPACR is written before any FP register is restored, followed by DSB
@     and ISB so that the next instruction sees the new access setting.
@     Masked for the same reason as the save. The end of this step gives the
@     incoming task its own interrupt mask.
@   - APSR.Q is written last but the pops: nothing after it changes flags.
@ ---------------------------------------------------------------------------
    .global OScontext
    .type   OScontext, %function
    .thumb_func
OScontext:
    mrs     r1, apsr
    mvn     r1, r1
    and     r1, r1, #M4_APSR_Q          @ Q word: 0 if Q set, else non-zero
    push    {r1, r4-r11, lr}

    ldr     r3, =M4_CPACR
    mrs     r12, primask                @ caller's own mask, kept in the frame
    cpsid   i
    ldr     r2, [r3]
    bfi     r2, r12, #0, #1             @ CPACR word: CPACR with the mask in bit 0
    and     r1, r2, #M4_CPACR_FP_TEST
    cmp     r1, #M4_CPACR_FP_TEST
    bne     1f
    vpush   {s16-s31}
    vmrs    r1, fpscr
    b       2f
1:  sub     sp, sp, #64                 @ FP off: leave the gap unwritten
    ldr     r1, =g_InitFPSCR
    ldr     r1, [r1]
2:  msr     primask, r12
    push    {r1, r2}                    @ FPSCR word lowest, then CPACR word

    ldr     r1, =G_OStaskNow
    ldr     r2, [r1]
    str     sp, [r2, #OS_TASK_STACKPTR]
    str     r0, [r1]
    ldr     sp, [r0, #OS_TASK_STACKPTR]

    pop     {r2, r12}                   @ r2 = FPSCR word, r12 = CPACR word
    cpsid   i
    bic     r1, r12, #M4_CPACR_WORD_MASKED
    str     r1, [r3]
    dsb
    isb
    and     r1, r1, #M4_CPACR_FP_TEST
    cmp     r1, #M4_CPACR_FP_TEST
    bne     3f
    vmsr    fpscr, r2
    vpop    {s16-s31}
    b       4f
3:  add     sp, sp, #64
4:  and     r12, r12, #M4_CPACR_WORD_MASKED
    msr     primask, r12                @ the incoming task's own mask

    ldr     r1, [sp]                    @ Q word: 0 means Q was set
    cmp     r1, #0
    ite     eq
    moveq   r1, #M4_APSR_Q
    movne   r1, #0
    msr     apsr_nzcvq, r1
    pop     {r0, r4-r11, pc}            @ a first frame enters TSKstart(fn)
    .size   OScontext, . - OScontext
    .ltorg

    .section .text.OSstack, "ax", %progbits
@ ---------------------------------------------------------------------------
@ void* OSstack(void* base, int size, TaskFunc fn)
@
@ Entry: r0 = base, r1 = size in bytes, r2 = fn. Returns in r0.
@ size 0: records the running code's CPACR and FPSCR as the start-up state of
@ every later task (FPSCR is read only if that CPACR has FP on; otherwise
@ the default-NaN value stands in) and returns base; the stack is untouched.
@ Otherwise: builds the 28-word first frame under base + size, writing only
@ the FPSCR word, the CPACR word (interrupts enabled), the Q word = fn (non-
@ zero, so Q starts clear; popped into r0 as TSKstart's argument) and the
@ return address = TSKstart. The other words keep what the stack held.
@ ---------------------------------------------------------------------------
    .global OSstack
    .type   OSstack, %function
    .thumb_func
OSstack:
    cbnz    r1, 2f
    ldr     r1, =M4_CPACR
    ldr     r1, [r1]
    ldr     r3, =g_InitCPACR
    str     r1, [r3]
    and     r1, r1, #M4_CPACR_FP_TEST
    cmp     r1, #M4_CPACR_FP_TEST
    mov     r1, #M4_FPSCR_DEFAULT_NAN
    bne     1f
    vmrs    r1, fpscr                   @ only with FP on: it would fault otherwise
1:  ldr     r3, =g_InitFPSCR
    str     r1, [r3]
    bx      lr

2:  add     r0, r0, r1
    sub     r0, r0, #SWF_SIZE
    ldr     r1, =g_InitFPSCR
    ldr     r1, [r1]
    str     r1, [r0, #SWF_FPSCR]
    ldr     r1, =g_InitCPACR
    ldr     r1, [r1]
    bic     r1, r1, #M4_CPACR_WORD_MASKED
    str     r1, [r0, #SWF_CPACR]
    str     r2, [r0, #SWF_QWORD]
    ldr     r1, =TSKstart
    str     r1, [r0, #SWF_RETURN]
    bx      lr
    .size   OSstack, . - OSstack
    .ltorg

    .section .text.OSintCtrl, "ax", %progbits
@ ---------------------------------------------------------------------------
@ int OSintCtrl(int enable)
@
@ Entry: r0 = enable. Masks interrupts (PRIMASK), unmasks them again when
@ enable is non-zero; returns 1 if they were enabled before the call.
@ ---------------------------------------------------------------------------
    .global OSintCtrl
    .type   OSintCtrl, %function
    .thumb_func
OSintCtrl:
    mrs     r1, primask
    cpsid   i
    cbz     r0, 1f
    cpsie   i
1:  eor     r0, r1, #1
    bx      lr
    .size   OSintCtrl, . - OSintCtrl

    .section .text.OSisrInfo, "ax", %progbits
@ int OSisrInfo(void): 1 if interrupts are enabled.
    .global OSisrInfo
    .type   OSisrInfo, %function
    .thumb_func
OSisrInfo:
    mrs     r0, primask
    eor     r0, r0, #1
    bx      lr
    .size   OSisrInfo, . - OSisrInfo

    .section .text.OSinvalidISR, "ax", %progbits
@ void OSinvalidISR(void): the handler of every interrupt nobody claimed.
    .global OSinvalidISR
    .type   OSinvalidISR, %function
    .thumb_func
OSinvalidISR:
    bx      lr
    .size   OSinvalidISR, . - OSinvalidISR

    .section .text.OSfatal, "ax", %progbits
@ void OSfatal(int why): interrupts off and stop here for ever. The reason is
@ for the host port's report; a debugger finds it in r0.
    .global OSfatal
    .type   OSfatal, %function
    .thumb_func
OSfatal:
    cpsid   i
1:  b       1b
    .size   OSfatal, . - OSfatal
