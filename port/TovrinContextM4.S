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
@ G_OStaskNow = the calling task, the kernel busy; interrupts as the caller
@ has them.
@
@ Saved on the caller's stack (upward from the new StackPtr):
@   FPSCR word | CPACR word + mask | s16-s31 or a 16-word gap | Q word | r4-r11 | lr
@
@ Order of the steps:
@   - The integer part (Q word, r4-r11, lr) goes first and needs no
@     masking: nothing an interrupt does touches it. From here r4-r11 are
@     scratch (the final pop loads the incoming task's), lr holds the
@     outgoing task's CPACR and r1 its Q word, to the end.
@   - CPACR is read and the FP registers saved with interrupts masked: an
@     interrupt arriving between the read and the save would run with an FP
@     state that no longer matches what is being recorded. The mask noted
@     there is the caller's own, and is kept in the frame. A caller that
@     masked interrupts itself (the kernel's quick calls, the usual case)
@     needs neither the masking nor the unmasking after the save, nor the
@     mask OR-ed in from a register: the paths for the two masks differ in
@     these steps only.
@   - The stack pointer and G_OStaskNow are exchanged with interrupts as the
@     caller had them: the kernel is busy, so an interrupt meanwhile only
@     pushes its frame on the current stack and queues its requests.
@   - When the incoming task's CPACR word differs from the outgoing one's,
@     CPACR is written before any FP register is restored, followed by DSB
@     and ISB so that the next instruction sees the new access setting;
@     masked for the same reason as the save. When it is the same (the usual
@     case), the register already holds it, and the FP test made at the save
@     holds for the restore too: each save path has its own copy of the
@     exchange. The word's mask bit is then the caller's too, which PRIMASK
@     holds again since the save: it is written only on the other path.
@   - APSR.Q is written last but the pops: nothing after it changes flags.
@     A Q word equal to the outgoing task's needs no write: APSR.Q still
@     holds that task's Q (no instruction here saturates, and an interrupt
@     returns with the xPSR it found).
@ ---------------------------------------------------------------------------
@ The FP part of the save, with interrupts masked and r3 = &CPACR: lr =
@ CPACR, then s16-s31 and r4 = FPSCR, or with FP off (to \off) the gap.
    .macro  SAVE_FP off
    ldr     lr, [r3]
    CPACR_FP_ON lr
    beq     \off
    vpush   {s16-s31}
    vmrs    r4, fpscr
    .endm

    .macro  SAVE_GAP
    sub     sp, sp, #64                 @ FP off: leave the gap unwritten
    ldr     r4, =g_InitFPSCR
    ldr     r4, [r4]
    .endm

@ The exchange and the pop of the incoming task's FPSCR word (r2) and CPACR
@ word (r12); flags: equal when that word is the outgoing task's (lr), mask
@ bit included. A different mask alone takes the path of a new CPACR, which
@ writes the same value again: rare, and cheaper than telling the cases apart
@ at every switch.
    .macro  EXCHANGE
    ldr     r4, =G_OStaskNow
    ldr     r2, [r4]
    str     sp, [r2, #OS_TASK_STACKPTR]
    str     r0, [r4]
    ldr     sp, [r0, #OS_TASK_STACKPTR]
    pop     {r2, r12}
    cmp     r12, lr
    .endm

    .global OScontext
    .type   OScontext, %function
    .thumb_func
OScontext:
    mrs     r1, apsr
    mvn     r1, r1
    and     r1, r1, #M4_APSR_Q          @ Q word: 0 if Q set, else 0x08000000
    push    {r1, r4-r11, lr}
    ldr     r3, =M4_CPACR
    mrs     r5, primask                 @ the caller's own mask, kept in the frame
    cbz     r5, .Lopen
    SAVE_FP .Lmasked_off                @ masked by the caller, and so to the end
    orr     lr, lr, #M4_CPACR_WORD_MASKED @ CPACR word: CPACR with the mask in bit 0
.Lsaved_on:
    push    {r4, lr}                    @ FPSCR word lowest, then CPACR word
    EXCHANGE
    bne     .Lcpacr_new
    vmsr    fpscr, r2                   @ same CPACR: FP on, as at the save
    vpop    {s16-s31}
.Lqword:
    ldr     r2, [sp]                    @ Q word: 0 means Q was set
    cmp     r2, r1
    beq     1f                          @ the outgoing task's: APSR.Q is right
    clz     r2, r2                      @ 32 only for 0
    lsl     r2, r2, #22                 @ 32 becomes Q (bit 27); 0..31 stay below it
    msr     apsr_nzcvq, r2
1:  pop     {r0, r4-r11, pc}            @ a first frame enters TSKstart(fn)

.Lmasked_off:
    SAVE_GAP
    orr     lr, lr, #M4_CPACR_WORD_MASKED
.Lsaved_off:
    push    {r4, lr}
    EXCHANGE
    bne     .Lcpacr_new
    add     sp, sp, #64                 @ same CPACR: FP off, as at the save
    b       .Lqword

.Lopen:                                 @ the caller's interrupts are enabled
    cpsid   i
    SAVE_FP .Lopen_off
    cpsie   i                           @ as the caller had them; its mask bit is 0
    b       .Lsaved_on
.Lopen_off:
    SAVE_GAP
    cpsie   i
    b       .Lsaved_off

.Lcpacr_new:
    cpsid   i
    bic     r4, r12, #M4_CPACR_WORD_MASKED
    str     r4, [r3]
    dsb
    isb
    CPACR_FP_ON r4
    beq     1f
    vmsr    fpscr, r2
    vpop    {s16-s31}
    b       2f
1:  add     sp, sp, #64
2:  msr     primask, r12                @ the incoming task's own mask: PRIMASK takes bit 0 alone
    b       .Lqword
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
    CPACR_FP_ON r1
    mov     r1, #M4_FPSCR_DEFAULT_NAN   @ no flags
    beq     1f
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
