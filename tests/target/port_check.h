// Register checks of the port tests (port_check.S): known values go into
// processor state, code that may switch tasks or be interrupted runs, and
// what did not survive comes back as FAIL_* bits.
#ifndef PORT_CHECK_H
#define PORT_CHECK_H

#include <cstddef>
#include <cstdint>

#include "TovrinM4.h"
#include "stm32f4_regs.h"

// The port's assembly uses its own copies of these system registers and bits
// (TovrinM4.h); the tests reach them through the platform's register map.
// Both must name the same thing.
static_assert(M4_CPACR == SCB_BASE + offsetof(SCB_Type, CPACR), "CPACR address");
static_assert(M4_FPCCR == SCB_BASE + offsetof(SCB_Type, FPCCR), "FPCCR address");
static_assert(M4_FPCCR_LSPACT == SCB_FPCCR_LSPACT, "FPCCR.LSPACT");
static_assert(M4_CPACR_FP_TEST == SCB_CPACR_CP10_CP11_ON,
              "CPACR: the low access bits of coprocessors 10 and 11");
static_assert((M4_CPACR_FP_TEST & ~SCB_CPACR_CP10_CP11_FULL) == 0,
              "CPACR: the FP test lies within the coprocessor 10 and 11 fields");
static_assert((M4_CPACR_WORD_MASKED & SCB_CPACR_CP10_CP11_FULL) == 0,
              "CPACR: the saved mask bit lies outside the coprocessor fields");
static_assert(M4_FPSCR_DEFAULT_NAN == FPSCR_DN, "FPSCR.DN");

constexpr uint32_t FAIL_CORE  = 1; // r4-r11 (PortCheckAround), r0-r12 and lr (PortSpin)
constexpr uint32_t FAIL_FP    = 2; // s16-s31 (PortCheckAround), s0-s31 (PortSpin)
constexpr uint32_t FAIL_FPSCR = 4;
constexpr uint32_t FAIL_FLAGS = 8; // Q (PortCheckAround), NZCV, Q and GE (PortSpin)

// The complete state that an interrupt must leave as it found it, in the
// order of PortSpin's snapshot.
struct PortSpinValues {
  uint32_t Apsr;  // NZCV, Q and GE only
  uint32_t Fpscr;
  uint32_t S[32];
  uint32_t R[13];
  uint32_t Lr;
};
static_assert(offsetof(PortSpinValues, S) == 8 && offsetof(PortSpinValues, R) == 136 &&
                  sizeof(PortSpinValues) == 48 * 4,
              "PortSpin reads the values by these offsets");

extern "C" {
// Loads r4-r11, Q (seed bit 0) and, when fp is non-zero, s16-s31 and FPSCR
// from seed; calls call(arg); returns what did not survive the call. With
// fp 0 it runs no FP instruction.
uint32_t PortCheckAround(void (*call)(void*), void* arg, uint32_t seed, int fp);

// Holds the values in the processor for rounds rounds, checking all of
// them in each; returns what did not survive.
uint32_t PortSpin(const PortSpinValues* values, int rounds);

// Writes s0-s15 and FPSCR from seed, as a called function may; only with
// the FP on.
void PortClobberFpScratch(uint32_t seed);
}

// Values of a task's own, different in every word.
inline PortSpinValues PortSpinValuesOf(uint32_t seed) {
  constexpr uint32_t APSR_BITS  = 0xF80F0000; // NZCV, Q, GE
  constexpr uint32_t FPSCR_BITS = 0xF7C0009F; // the FPSCR bits that hold what is written
  PortSpinValues v;
  uint32_t x = seed;
  auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return x;
  };
  v.Apsr  = next() & APSR_BITS;
  v.Fpscr = next() & FPSCR_BITS;
  for (uint32_t& s : v.S) s = next();
  for (uint32_t& r : v.R) r = next();
  v.Lr = next();
  return v;
}

// The running task's floating-point access (CPACR), which the port keeps
// per task.
inline bool PortFpOn() {
  return (SCB->CPACR & SCB_CPACR_CP10_CP11_ON) == SCB_CPACR_CP10_CP11_ON;
}

inline void PortSetFp(bool on) {
  if (on) {
    SCB->CPACR |= SCB_CPACR_CP10_CP11_FULL;
  } else {
    SCB->CPACR &= ~SCB_CPACR_CP10_CP11_FULL;
  }
  // The next instruction must see the new setting.
  __asm__ volatile("dsb\n\tisb" ::: "memory");
}

#endif
