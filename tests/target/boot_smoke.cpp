// Start-up smoke test: does reset bring main up in the state programs rely on?
//
// QEMU starts with zeroed RAM, so a cold boot alone cannot show that .bss is
// cleared or that the FPU and interrupt mask are set by the start-up rather
// than found that way. The test therefore boots twice: after checking the
// cold boot it spoils everything the start-up must put right (.data, .bss,
// FPU off, FPSCR cleared, interrupts masked) and re-enters through the reset
// vector; the second boot must pass the same checks. The boot count lives in
// the heap region, which the start-up leaves alone.
#include <bit>
#include <cstdint>

#include "TargetTest.h"
#include "stm32f4_regs.h"
#include "system_stm32f4xx.h"

extern "C" uint32_t __heap_start[];

namespace {

constexpr uint32_t DATA_VALUE = 0x1234ABCDu;
constexpr uint32_t SPOILED = 0xDEADBEEFu;
constexpr uint32_t WARM_BOOT = 0xB007B007u;  // boot marker of the second boot

volatile uint32_t g_data = DATA_VALUE;
volatile uint32_t g_bss[4];
volatile int g_constructed;

struct Counted {
  Counted() { g_constructed = g_constructed + 1; }
};
Counted g_counted;

uint32_t Fpscr() {
  uint32_t v;
  __asm__ volatile("vmrs %0, fpscr" : "=r"(v));
  return v;
}

uint32_t Primask() {
  uint32_t v;
  __asm__ volatile("mrs %0, primask" : "=r"(v));
  return v;
}

void CheckStartState() {
  bool bssClear = true;
  for (uint32_t word : g_bss) {
    bssClear = bssClear && word == 0;
  }
  // With default-NaN mode a NaN operand gives the default NaN; without it
  // the operand's payload would come through.
  volatile float nanIn = std::bit_cast<float>(0x7FC00123u);
  volatile float a = 1.5f;
  volatile float b = 2.25f;
  float product = a * b;
  uint32_t nanOut = std::bit_cast<uint32_t>(nanIn + 1.0f);

  TTcheck(g_data == DATA_VALUE, ".data holds its initial value");
  TTcheck(bssClear, ".bss is zero");
  TTcheck(g_constructed == 1, "static constructor ran once");
  TTcheck((SCB->CPACR & SCB_CPACR_CP10_CP11_FULL) == SCB_CPACR_CP10_CP11_FULL,
          "FPU access full");
  TTcheck((Fpscr() & FPSCR_DN) != 0, "FPSCR in default-NaN mode");
  TTcheck(product == 3.375f, "float multiply");
  TTcheck(nanOut == 0x7FC00000u, "NaN result is the default NaN");
  TTcheck(Primask() == 0, "main entered with interrupts unmasked");
  TTcheck(SystemCoreClock == 16000000u, "no crystal: core on the 16 MHz HSI");
}

// Everything the start-up must set, set wrong.
void Spoil() {
  g_data = SPOILED;
  for (volatile uint32_t& word : g_bss) {
    word = SPOILED;
  }
  SystemCoreClock = 0;
  __asm__ volatile("cpsid i\n\t"
                   "vmsr fpscr, %0" ::"r"(0u) : "memory");
  SCB->CPACR &= ~SCB_CPACR_CP10_CP11_FULL;
  __asm__ volatile("dsb\n\tisb" ::: "memory");
}

[[noreturn]] void EnterResetVector() {
  const uint32_t* vectors = reinterpret_cast<const uint32_t*>(FLASH_BASE);
  __asm__ volatile("msr msp, %0\n\t"
                   "bx %1" ::"r"(vectors[0]), "r"(vectors[1]) : "memory");
  __builtin_unreachable();
}

}  // namespace

int main() {
  volatile uint32_t& bootMarker = __heap_start[0];
  bool warm = bootMarker == WARM_BOOT;
  TTprintf("boot_smoke: %s boot\n", warm ? "warm" : "cold");
  CheckStartState();
  if (!warm) {
    bootMarker = WARM_BOOT;
    Spoil();
    EnterResetVector();
  }
  TTdone();
}
