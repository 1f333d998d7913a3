// Cortex-M4F port: the stack frames and the system registers that the port's
// assembly relies on.
//
// The .S files include this header; with __ASSEMBLER__ defined they see only
// the constants. C++ sees the frames as records as well, and the
// static_asserts below hold the byte offsets that the assembly uses to the
// records, so a change on one side that the other misses fails the build.
//
// Three frames meet on a task's stack:
//  - the switch frame, written and read by OScontext (and built by OSstack for
//    a new task): 28 words holding what a called function must keep, plus
//    the task's own floating-point access, saturation flag and interrupt mask;
//  - the hardware exception frame, pushed by the processor on interrupt
//    entry: 8 words, or 26 when floating-point context was active (the
//    floating-point part may be reserved lazily and filled later);
//  - the two exit words that ISRdispatch pushes under a task's interrupt
//    frame before it enters the kernel pass on that task's stack.
#ifndef TOVRIN_M4_H
#define TOVRIN_M4_H

// System control space. The register addresses and bits below are also in
// the platform's register map (stm32f4_regs.h), which the port does not use:
// its assembly needs plain numbers. tests/target/port_check.h checks that the
// two agree.
#define M4_CPACR  0xE000ED88 // coprocessor access control
#define M4_FPCCR  0xE000EF34 // floating-point context control
#define M4_FPCCR_LSPACT 0x1  // a lazy floating-point save is pending

// CPACR: floating point counts as on when the low access bits of both
// coprocessors 10 and 11 are set (mask M4_CPACR_FP_TEST). The assembly tests
// it in one instruction, CPACR_FP_ON below.
#define M4_CPACR_FP_TEST 0x00500000
// Bit 0 of a saved CPACR word (a reserved bit of the register, never
// written to it) carries the task's PRIMASK: 1 while its interrupts are masked.
#define M4_CPACR_WORD_MASKED 0x1

#define M4_FPSCR_DEFAULT_NAN 0x02000000 // start-up FPSCR when FP was off at start
#define M4_APSR_Q            0x08000000 // saturation flag
#define M4_XPSR_THUMB        0x01000000 // xPSR of a built frame: Thumb state only

// The vector table: exceptions 1 to 14 are the processor's own; from
// exception 15 (SysTick) on, every entry goes to ISRdispatch, which finds the
// handler in G_OSisrTbl at index "exception number - M4_EXC_SYSTICK". The
// table has M4_ISR_ENTRIES such entries (SysTick, external interrupts 0 to
// 239), as many as G_OSisrTbl (OS_ISR_ENTRIES, checked in TovrinM4Checks.cpp).
#define M4_EXC_SYSTICK  15
#define M4_ISR_ENTRIES  241

// EXC_RETURN: bit 4 set means a basic (8-word) frame. The interrupt exit
// into the kernel returns with "thread mode, main stack, basic frame".
#define M4_EXC_RETURN_BASIC            0x10
#define M4_EXC_RETURN_THREAD_MSP_BASIC 0xFFFFFFF9

// Switch frame, byte offsets from the saved stack pointer upward.
#define SWF_FPSCR  0   // FPSCR (g_InitFPSCR while the task's FP is off)
#define SWF_CPACR  4   // the task's CPACR, bit 0: its interrupt mask
#define SWF_S16    8   // s16..s31, not written while the task's FP is off
#define SWF_QWORD  72  // 0 if APSR.Q was set, else non-zero; popped into r0
#define SWF_R4     76  // r4..r11
#define SWF_RETURN 108 // return address (TSKstart in a first frame)
#define SWF_SIZE   112

// Hardware exception frame, byte offsets from the stack pointer at entry.
#define HWF_R0     0
#define HWF_R1     4
#define HWF_R2     8
#define HWF_LR     20
#define HWF_PC     24
#define HWF_XPSR   28
#define HWF_BASIC  32  // size of a basic frame
#define HWF_EXTENDED 104 // size of an extended frame: s0..s15, FPSCR, reserved follow
#define HWF_FP_PART (HWF_EXTENDED - HWF_BASIC) // s0..s15, FPSCR, reserved word

// Exit words pushed by ISRdispatch below a task's interrupt frame.
#define EXW_ZERO       0
#define EXW_EXC_RETURN 4
#define EXW_SIZE       8

#define OS_TASK_STACKPTR 0 // offset of StackPtr in TaskDescr

#ifdef __ASSEMBLER__

// Flags NE when the CPACR value in reg has floating point on, EQ when off:
// reg AND (reg >> 2) holds CP10 AND CP11 access, bit by bit, in bits 20
// (low bits) and 21 (high bits). Each field is 00 (no access), 01
// (privileged) or 11 (full); with these, a high bit implies the low bit, so
// the result is non-zero exactly when both low bits are set. Only the
// reserved encoding 10 would count as on. The register's other bits read as
// zero.
    .macro  CPACR_FP_ON reg
    tst     \reg, \reg, lsr #2
    .endm

#else

#include <stddef.h>
#include <stdint.h>

struct M4SwitchFrame {
  uint32_t Fpscr;
  uint32_t CpacrWord;
  uint32_t S16_31[16];
  uint32_t Qword;
  uint32_t R4_11[8];
  uint32_t Return;
};

struct M4BasicFrame {
  uint32_t R0, R1, R2, R3, R12, Lr, Pc, Xpsr;
};

struct M4ExtendedFrame {
  M4BasicFrame Basic;
  uint32_t     S0_15[16];
  uint32_t     Fpscr;
  uint32_t     Reserved;
};

struct M4ExitWords {
  uint32_t Zero;
  uint32_t ExcReturn; // EXC_RETURN of the interrupt that started the pass
};

static_assert(sizeof(void*) == 4 && sizeof(uint32_t) == 4 && sizeof(int) == 4,
              "the frames assume 32-bit pointers and ints: build for the target");

static_assert(offsetof(M4SwitchFrame, Fpscr) == SWF_FPSCR, "switch frame: FPSCR word");
static_assert(offsetof(M4SwitchFrame, CpacrWord) == SWF_CPACR, "switch frame: CPACR word");
static_assert(offsetof(M4SwitchFrame, S16_31) == SWF_S16, "switch frame: s16..s31");
static_assert(offsetof(M4SwitchFrame, Qword) == SWF_QWORD, "switch frame: Q word");
static_assert(offsetof(M4SwitchFrame, R4_11) == SWF_R4, "switch frame: r4..r11");
static_assert(offsetof(M4SwitchFrame, Return) == SWF_RETURN, "switch frame: return address");
static_assert(sizeof(M4SwitchFrame) == SWF_SIZE, "switch frame: 28 words");
static_assert(SWF_SIZE % 8 == 0, "switch frame keeps the stack 8-byte aligned");

static_assert(offsetof(M4BasicFrame, R0) == HWF_R0, "exception frame: r0");
static_assert(offsetof(M4BasicFrame, R1) == HWF_R1, "exception frame: r1");
static_assert(offsetof(M4BasicFrame, R2) == HWF_R2, "exception frame: r2");
static_assert(offsetof(M4BasicFrame, Lr) == HWF_LR, "exception frame: lr");
static_assert(offsetof(M4BasicFrame, Pc) == HWF_PC, "exception frame: return address");
static_assert(offsetof(M4BasicFrame, Xpsr) == HWF_XPSR, "exception frame: xPSR");
static_assert(sizeof(M4BasicFrame) == HWF_BASIC, "basic exception frame: 8 words");
static_assert(offsetof(M4ExtendedFrame, S0_15) == HWF_BASIC, "extended frame: s0..s15");
static_assert(sizeof(M4ExtendedFrame) == HWF_EXTENDED, "extended exception frame: 26 words");

static_assert(offsetof(M4ExitWords, Zero) == EXW_ZERO, "exit words: zero word");
static_assert(offsetof(M4ExitWords, ExcReturn) == EXW_EXC_RETURN, "exit words: EXC_RETURN");
static_assert(sizeof(M4ExitWords) == EXW_SIZE && EXW_SIZE % 8 == 0,
              "exit words keep the built frame 8-byte aligned");

#endif // __ASSEMBLER__

#endif
