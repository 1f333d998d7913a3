@ Cortex-M4F port: interrupt dispatch and the interrupt exit into the kernel.
@
@ SysTick and every external interrupt enter ISRdispatch, which runs the
@ handler from G_OSisrTbl on the interrupt stack. Handlers may call the
@ kernel, which then queues the request. When the outermost interrupt
@ returns to task level with a request queued while the kernel was idle, the
@ dispatcher does not return to the interrupted code: it builds a frame
@ through which the exception return enters Tovrin with operation 0 in thread
@ mode on the interrupted task's stack. That pass may switch tasks. When the
@ interrupted task runs again, the pass returns into OSexitStub, whose
@ supervisor call lands in OSsvcDispatch, which drops the call's own frame
@ and resumes the task from its interrupt frame.
@
@ A task's stack, while it is switched out inside such a pass (upward):
@   switch frame | frames of the kernel pass | exit words (0, EXC_RETURN) |
@   the task's interrupt frame (8 or 26 words, maybe an alignment word)
@
@ The frame and register constants are in TovrinM4.h.

#include "TovrinM4.h"

    .syntax unified
    .cpu    cortex-m4
    .fpu    fpv4-sp-d16
    .thumb

@ ISRdispatch builds the basic frame and the exit words above it with two
@ pushes: lr, pc, xPSR and the exit words, then r0-r3, r12 below them.
@ OSsvcDispatch pops the exit words as a register pair.
    .if HWF_R0 != 0 || HWF_R1 != 4 || HWF_R2 != 8 || HWF_LR != 20 || HWF_PC != 24 || HWF_XPSR != 28 || HWF_BASIC != 32
    .error "basic frame: r0-r3, r12, lr, pc, xPSR upward"
    .endif
    .if EXW_ZERO != 0 || EXW_EXC_RETURN != 4 || EXW_SIZE != 8
    .error "exit words: the zero word lies below EXC_RETURN"
    .endif

    .section .text.ISRdispatch, "ax", %progbits
@ ---------------------------------------------------------------------------
@ ISRdispatch: vector of SysTick and of external interrupts 0 to 239.
@
@ Entry: handler mode on the main stack; SP points at the frame the
@ processor pushed for the interrupted context; lr = EXC_RETURN.
@
@ Interrupt stack while the handler runs (upward): old G_OSstate[0],
@ &G_OSstate, entry SP, EXC_RETURN. Four words keep the call 8-byte aligned.
@ G_OSstate[0] holds the exception number while the handler runs (15 or
@ more: non-zero, as the kernel reads it), which is also the table index.
@
@ Order of the steps:
@   - The nesting word and the stack switch are done masked, so a nested
@     interrupt sees either "not yet dispatching, task stack" or
@     "dispatching, interrupt stack", never a mix.
@   - After the handler, the tests that let the interrupt return at once
@     come first, cheapest and most common first: nothing queued (G_OSstate
@     [1] non-zero), then a handler interrupted. Only then the kernel's
@     state ([2] to [4]).
@   - The decision to enter the kernel (G_OSstate[1] to [4]) is taken
@     masked, so that at most one interrupt exit starts a pass.
@   - On the way into the kernel, still masked, the FP registers that the
@     processor reserved lazily in the interrupted task's frame are saved
@     into it (a read of FPSCR). The exit enters Tovrin through a basic
@     frame, which leaves a pending save pending; the task's s0-s15 and
@     FPSCR might then never reach its frame. Saving only here is enough:
@     while the save is pending the registers still hold the task's
@     values, since the first FP instruction after the entry, in the
@     handler or in a nested one, makes the processor save them before it
@     runs. An interrupt that returns normally leaves the save to the
@     processor, and a handler that uses no FP runs without FP context
@     active, so interrupts nested in it stack basic frames. The test
@     follows the interrupted task's live CPACR: with its FP off the read
@     would fault, and it has no FP state of its own to save.
@   - The frame for the pass is built with interrupts enabled: G_OSstate[2]
@     is already set, so an interrupt meanwhile returns normally. Its
@     constant words come from .Lpass_frame by one load.
@ ---------------------------------------------------------------------------
    .global ISRdispatch
    .type   ISRdispatch, %function
    .thumb_func
ISRdispatch:
    cpsid   i
    mov     r3, sp                      @ entry SP: the interrupted context's frame
    ldr     r2, =G_OSstate
    ldr     r1, [r2]                    @ old G_OSstate[0]
    mrs     r0, ipsr
    str     r0, [r2]                    @ [0]: dispatching
    cbnz    r1, 1f
    ldr     sp, =StackISR               @ outermost: move to the interrupt stack
1:  cpsie   i
    push    {r1, r2, r3, lr}

    ldr     r12, =G_OSisrTbl - M4_EXC_SYSTICK * 4 @ exception 15 (SysTick) is entry 0
    ldr     r0, [r12, r0, lsl #2]
    blx     r0

    pop     {r1, r2, r3, lr}
    cpsid   i
    mov     sp, r3
    str     r1, [r2]                    @ G_OSstate[0] as before this interrupt
    ldrd    r0, r1, [r2, #4]            @ [1], [2]
    cbnz    r0, .Lreturn                @ [1] non-zero: nothing queued
    ldrb    r0, [r3, #HWF_XPSR]         @ exception number of the interrupted context
    cbnz    r0, .Lreturn                @ a handler was interrupted
    ldrd    r0, r12, [r2, #12]          @ [3], [4]
    orrs    r12, r12, r0
    bne     .Lfinishing                 @ [4] | [3]: a finishing pass starts over
    movs    r0, #1
    cbnz    r1, .Lnoted                 @ [2]: a running pass does the work
    strd    r0, r0, [r2, #4]            @ [1]: noted; [2]: the kernel is busy from here on
    ldr     r0, =M4_CPACR
    ldr     r0, [r0]
    CPACR_FP_ON r0
    beq     2f
    vmrs    r0, fpscr                   @ forces the pending lazy FP save
2:  cpsie   i

    @ Exit words (0, EXC_RETURN), then the basic frame entering Tovrin with
    @ operation 0 and OSexitStub as its return address. r1 to r3 and r12 of
    @ the frame hold the constants (operation 0 reads neither its object nor
    @ its argument).
    adr     r12, .Lpass_frame
    ldm     r12, {r0, r1, r2, r3, r12}
    push    {r1, r2, r3, r12, lr}       @ lr, pc, xPSR of the frame; the exit words
    push    {r0, r1, r2, r3, r12}       @ r0 = 0: the operation
    ldr     pc, .Lthread_basic          @ returns through the frame just built

.Lfinishing:
    str     r12, [r2, #16]              @ [4] |= [3]
    movs    r0, #1
.Lnoted:
    str     r0, [r2, #4]                @ [1]: the queued work is taken note of
.Lreturn:
    cpsie   i
    bx      lr

    .p2align 2
@ r0, r1, r2, r3, r12 for the frame of the pass: the operation 0; frame lr,
@ pc and xPSR; the exit words' zero.
.Lpass_frame:
    .word   0
    .word   OSexitStub
    .reloc  ., R_ARM_ABS32_NOI, Tovrin  @ a stacked return address has bit 0 clear
    .word   0
    .word   M4_XPSR_THUMB
    .word   0
.Lthread_basic:
    .word   M4_EXC_RETURN_THREAD_MSP_BASIC
    .size   ISRdispatch, . - ISRdispatch
    .ltorg

@ ---------------------------------------------------------------------------
@ OSexitStub: where an interrupt-exit pass of Tovrin returns to. Thread mode,
@ on the task's stack just above the exit words, 8-byte aligned; interrupts
@ are enabled because a task switched in gets its own mask back and the pass
@ began with interrupts enabled (a supervisor call with interrupts masked
@ would escalate to a HardFault).
@ ---------------------------------------------------------------------------
    .type   OSexitStub, %function
    .thumb_func
OSexitStub:
    svc     0
.LexitStubEnd:
    .size   OSexitStub, . - OSexitStub

    .section .text.OSsvcDispatch, "ax", %progbits
@ ---------------------------------------------------------------------------
@ OSsvcDispatch: vector of the supervisor call.
@
@ Entry: handler mode; SP points at the supervisor call's frame; lr =
@ EXC_RETURN of the call.
@
@ Only the call made by OSexitStub ends an interrupt-exit pass; it is known
@ by its stacked return address, not by its number, so that a "svc 0" made
@ by program code is not mistaken for it. Every other call goes on to
@ SVC_Handler with the frame and lr untouched.
@
@ Ending the pass, with interrupts masked:
@   - FPCCR.LSPACT is cleared before the call's frame is dropped. When the
@     pass switched tasks, floating-point context was active at the call,
@     and the processor reserved the FP part of the call's frame lazily.
@     Left pending, the exception return below would skip restoring the
@     task's s0-s15 and FPSCR from its interrupt frame, or the task's next
@     FP instruction would save into the dropped frame, now free stack.
@   - The call's frame (8 or 26 words) and the exit words are dropped.
@     The task's FP access (CPACR) is read first: with it on (the usual
@     case) the return goes through the interrupt frame as it is, and the
@     drop takes no more than the test of the call frame's kind.
@   - If the task's FP is off but its interrupt frame holds FP state (it
@     inherited active FP context from the task before it), the frame's
@     basic part is moved up over the FP part and the return made through a
@     basic frame: restoring FP registers with FP off would fault.
@ ---------------------------------------------------------------------------
    .global OSsvcDispatch
    .type   OSsvcDispatch, %function
    .thumb_func
OSsvcDispatch:
    ldr     r0, [sp, #HWF_PC]
    ldr     r1, =.LexitStubEnd
    cmp     r0, r1
    bne     SVC_Handler

    cpsid   i
    ldr     r2, =M4_CPACR               @ the base of FPCCR too
    ldr     r3, [r2, #M4_FPCCR - M4_CPACR]
    bic     r3, r3, #M4_FPCCR_LSPACT
    str     r3, [r2, #M4_FPCCR - M4_CPACR]
    ldr     r0, [r2]
    CPACR_FP_ON r0
    beq     .Lfp_off
    tst     lr, #M4_EXC_RETURN_BASIC
    bne     .Lcall_basic
    add     sp, sp, #HWF_EXTENDED       @ the call's frame: FP context was active
.Lresume:
    pop     {r0, lr}                    @ exit words: lr = the interrupt's EXC_RETURN
    cpsie   i
    bx      lr
.Lcall_basic:
    add     sp, sp, #HWF_BASIC
    b       .Lresume

.Lfp_off:
    tst     lr, #M4_EXC_RETURN_BASIC
    ite     ne
    addne   sp, sp, #HWF_BASIC
    addeq   sp, sp, #HWF_EXTENDED
    pop     {r0, lr}
    tst     lr, #M4_EXC_RETURN_BASIC
    bne     1f
    ldmia   sp!, {r0-r3}                @ r4-r11 are the task's: copy with r0-r3, r12
    add     r12, sp, #HWF_FP_PART - 16
    stmia   r12!, {r0-r3}
    ldmia   sp!, {r0-r3}
    stmia   r12, {r0-r3}
    add     sp, sp, #HWF_FP_PART - HWF_BASIC
    orr     lr, lr, #M4_EXC_RETURN_BASIC
1:  cpsie   i
    bx      lr
    .size   OSsvcDispatch, . - OSsvcDispatch
    .ltorg

    .section .text.SVC_Handler, "ax", %progbits
@ SVC_Handler: every supervisor call but the exit stub's. Programs may
@ replace it; this one returns at once.
    .weak   SVC_Handler
    .type   SVC_Handler, %function
    .thumb_func
SVC_Handler:
    bx      lr
    .size   SVC_Handler, . - SVC_Handler
