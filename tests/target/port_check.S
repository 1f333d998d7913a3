@ Register checks for the port tests: known values are loaded into processor
@ state, code that may switch tasks or be interrupted runs, and the state is
@ compared afterwards. Values derive from a seed, so every task and every
@ round holds its own values and a leak from one to another shows.
@
@ PortCheckAround covers what survives a call (the switch contract):
@ r4-r11, s16-s31, FPSCR and APSR.Q. PortSpin covers everything that
@ survives an interrupt: r0-r12, lr, NZCV, Q, GE, s0-s31 and FPSCR.

    .syntax unified
    .cpu    cortex-m4
    .fpu    fpv4-sp-d16
    .thumb

    .equ    APSR_Q, 0x08000000
    .equ    FPSCR_BITS, 0xF7C0009F      @ the FPSCR bits that hold what is written
    .equ    STEP, 0x01010101            @ distance between neighbouring values

    .equ    FAIL_CORE, 1                @ failure bits returned by both routines
    .equ    FAIL_FP, 2
    .equ    FAIL_FPSCR, 4
    .equ    FAIL_FLAGS, 8

@ Sets FAIL_CORE in r0 unless reg == r2 + offset (r1 is scratch).
@ s<n> for each n of the list = seed + (k + 1) * STEP for the k-th of them,
@ FPSCR = seed & FPSCR_BITS; uses r1.
    .macro  FP_FILL seed, regs:vararg
    mov     r1, \seed
    .irp    n, \regs
    add     r1, r1, #STEP
    vmov    s\n, r1
    .endr
    ldr     r1, =FPSCR_BITS
    and     r1, \seed, r1
    vmsr    fpscr, r1
    .endm

    .macro  CHECK_CORE reg, offset
    add     r1, r2, #\offset
    cmp     \reg, r1
    it      ne
    orrne   r0, r0, #FAIL_CORE
    .endm

@ ---------------------------------------------------------------------------
@ uint32_t PortCheckAround(void (*call)(void*), void* arg, uint32_t seed, int fp)
@
@ Loads r4-r11 (seed + 0x44444444 .. seed + 0xBBBBBBBB), and when fp is
@ non-zero s16-s31 (seed + n * STEP) and FPSCR (seed & FPSCR_BITS); sets Q
@ when seed bit 0 is set, clears it otherwise; calls call(arg) and returns
@ the FAIL_* bits of what did not survive. With fp 0 no FP instruction runs,
@ so a task with its FP off may use it.
@ Stack while call runs (upward): seed, fp, [s16-s31 of the caller], r3-r11, lr.
@ ---------------------------------------------------------------------------
    .section .text.PortCheckAround, "ax", %progbits
    .global PortCheckAround
    .type   PortCheckAround, %function
    .thumb_func
PortCheckAround:
    push    {r3-r11, lr}
    cbz     r3, 1f
    vpush   {s16-s31}
1:  push    {r2, r3}
    mov     r12, r0
    mov     r0, r1
    cmp     r3, #0
    beq     2f
    FP_FILL r2, 16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
2:  add     r4, r2, #0x44444444
    add     r5, r2, #0x55555555
    add     r6, r2, #0x66666666
    add     r7, r2, #0x77777777
    add     r8, r2, #0x88888888
    add     r9, r2, #0x99999999
    add     r10, r2, #0xAAAAAAAA
    add     r11, r2, #0xBBBBBBBB
    tst     r2, #1
    ite     ne
    movne   r1, #APSR_Q
    moveq   r1, #0
    msr     apsr_nzcvq, r1
    blx     r12

    mrs     r12, apsr
    ldr     r2, [sp]
    mov     r0, #0
    and     r12, r12, #APSR_Q
    tst     r2, #1
    it      ne
    eorne   r12, r12, #APSR_Q
    cmp     r12, #0
    it      ne
    orrne   r0, r0, #FAIL_FLAGS
    CHECK_CORE r4, 0x44444444
    CHECK_CORE r5, 0x55555555
    CHECK_CORE r6, 0x66666666
    CHECK_CORE r7, 0x77777777
    CHECK_CORE r8, 0x88888888
    CHECK_CORE r9, 0x99999999
    CHECK_CORE r10, 0xAAAAAAAA
    CHECK_CORE r11, 0xBBBBBBBB
    ldr     r3, [sp, #4]
    cmp     r3, #0
    beq     3f
    mov     r1, r2
    .irp    n, 16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    add     r1, r1, #STEP
    vmov    r12, s\n
    cmp     r12, r1
    it      ne
    orrne   r0, r0, #FAIL_FP
    .endr
    vmrs    r12, fpscr
    ldr     r1, =FPSCR_BITS
    and     r1, r2, r1
    cmp     r12, r1
    it      ne
    orrne   r0, r0, #FAIL_FPSCR
3:  add     sp, sp, #8
    cbz     r3, 4f
    vpop    {s16-s31}
4:  pop     {r3-r11, pc}
    .size   PortCheckAround, . - PortCheckAround
    .ltorg

@ ---------------------------------------------------------------------------
@ uint32_t PortSpin(const PortSpinValues* values, int rounds)
@
@ values (48 words): APSR, FPSCR, s0-s31, r0-r12, lr. Loads s0-s31 and FPSCR
@ once; they stay live for the whole call. Each round then loads r0-r12, lr
@ and APSR (NZCV, Q, GE), holds everything for HOLD instructions, takes a
@ snapshot of the complete state on the stack in the order of values and
@ compares the two. An interrupt anywhere in the loop finds state that must
@ survive: all of it in the hold window, the FP part and the snapshot in the
@ compare. Returns the FAIL_* bits of what differed.
@ Stack (upward): [snapshot, 48 words, during the compare] values, rounds,
@ failures, pad, s16-s31 and r4-r11, lr of the caller.
@ ---------------------------------------------------------------------------
    .equ    HOLD, 600
    .equ    SPIN_WORDS, 48
    .equ    SPIN_S0, 2                  @ word index of s0 in the values
    .equ    SPIN_R0, 34                 @ word index of r0

    .section .text.PortSpin, "ax", %progbits
    .global PortSpin
    .type   PortSpin, %function
    .thumb_func
PortSpin:
    push    {r4-r11, lr}
    vpush   {s16-s31}
    mov     r2, #0
    push    {r0-r3}                     @ values, rounds, failures, pad
    add     r1, r0, #SPIN_S0 * 4
    vldmia  r1, {s0-s31}
    ldr     r1, [r0, #4]
    vmsr    fpscr, r1

.Lround:
    ldr     r0, [sp]
    ldr     r1, [r0]
    msr     apsr_nzcvqg, r1
    ldr     lr, [r0, #(SPIN_R0 + 13) * 4]
    add     r0, r0, #SPIN_R0 * 4
    ldmia   r0, {r0-r12}
    .rept   HOLD
    nop
    .endr
    push    {r0-r12, lr}
    mrs     r0, apsr
    vmrs    r1, fpscr
    vpush   {s0-s31}
    push    {r0, r1}

    mov     r2, sp                      @ snapshot
    ldr     r3, [sp, #SPIN_WORDS * 4]   @ values
    ldr     r12, [sp, #SPIN_WORDS * 4 + 8]
    mov     r1, #0
1:  ldr     r0, [r2, r1, lsl #2]
    ldr     lr, [r3, r1, lsl #2]
    cmp     r0, lr
    beq     2f
    cmp     r1, #SPIN_S0                @ 0 APSR, 1 FPSCR, then s0-s31, r0-r12, lr
    ite     lo
    movlo   r0, #FAIL_FLAGS
    movhs   r0, #FAIL_FP
    cmp     r1, #1
    it      eq
    moveq   r0, #FAIL_FPSCR
    cmp     r1, #SPIN_R0
    it      hs
    movhs   r0, #FAIL_CORE
    orr     r12, r12, r0
2:  add     r1, r1, #1
    cmp     r1, #SPIN_WORDS
    blo     1b
    add     sp, sp, #SPIN_WORDS * 4
    str     r12, [sp, #8]

    ldr     r1, [sp, #4]
    subs    r1, r1, #1
    str     r1, [sp, #4]
    bne     .Lround

    ldr     r0, [sp, #8]
    add     sp, sp, #16
    vpop    {s16-s31}
    pop     {r4-r11, pc}
    .size   PortSpin, . - PortSpin

@ ---------------------------------------------------------------------------
@ void PortClobberFpScratch(uint32_t seed)
@
@ Writes s0-s15 (seed + n * STEP) and FPSCR (seed & FPSCR_BITS): what a
@ handler may change as a called function. Run in an interrupt handler, it
@ makes the processor save the interrupted context's lazily reserved FP
@ state first, and leaves values of its own in the registers that the
@ interrupted code must not see.
@ ---------------------------------------------------------------------------
    .section .text.PortClobberFpScratch, "ax", %progbits
    .global PortClobberFpScratch
    .type   PortClobberFpScratch, %function
    .thumb_func
PortClobberFpScratch:
    FP_FILL r0, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
    bx      lr
    .size   PortClobberFpScratch, . - PortClobberFpScratch
    .ltorg
