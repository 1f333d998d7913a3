// Clock set-up for the STM32-P407 and the STM32F4-Discovery.
//
// Both boards take the same path; only their crystal and PLL factors differ,
// and those live in one record chosen by STM32_P407:
//   reset clock tree -> crystal (HSE) on -> regulator scale 1 -> bus
//   prescalers -> PLL on -> flash wait states -> switch to the PLL.
// Every hardware wait is a bounded loop. A board without a working crystal,
// and QEMU (whose clock controller reads as zero), time out on the crystal
// and stay on the 16 MHz internal oscillator (HSI).
//
// SystemInit runs at reset before .data and .bss are set up, so it cannot
// leave its result in a variable; SystemCoreClockUpdate reads the clock
// registers instead, and the start-up calls it once memory is initialised.
#include "system_stm32f4xx.h"

#include "stm32f4_regs.h"

namespace {

struct BoardClock {
  uint32_t hseHz;  // crystal frequency
  uint32_t pllM;   // crystal / M must be 1 MHz
  uint32_t pllN;   // VCO = 1 MHz x N
  uint32_t pllP;   // core clock = VCO / P
  uint32_t pllQ;   // 48 MHz domain = VCO / Q
};

#if defined(STM32_P407)
constexpr BoardClock BOARD_CLOCK = {25000000u, 25, 336, 2, 7};  // 168 MHz
#else
constexpr BoardClock BOARD_CLOCK = {8000000u, 8, 288, 2, 6};    // 144 MHz
#endif

constexpr uint32_t HSI_HZ = 16000000u;
constexpr uint32_t FLASH_WAIT_STATES = 5;

// About 30 ms at 16 MHz: ten times what a crystal needs to start, short
// enough that a board without one (or QEMU) comes up at once.
constexpr uint32_t WAIT_LOOPS = 100000;

// Polls until (reg & mask) == want; false once the bound runs out.
bool WaitFor(volatile uint32_t& reg, uint32_t mask, uint32_t want) {
  for (uint32_t n = 0; n < WAIT_LOOPS; ++n) {
    if ((reg & mask) == want) {
      return true;
    }
  }
  return false;
}

constexpr uint32_t PllConfig(const BoardClock& b) {
  return (b.pllM << RCC_PLLCFGR_PLLM_Pos) | (b.pllN << RCC_PLLCFGR_PLLN_Pos) |
         (((b.pllP / 2) - 1) << RCC_PLLCFGR_PLLP_Pos) | RCC_PLLCFGR_PLLSRC_HSE |
         (b.pllQ << RCC_PLLCFGR_PLLQ_Pos);
}

// HSI as the system clock, all prescalers 1, PLL and crystal off.
void ResetClockTree() {
  RCC->CR |= RCC_CR_HSION;
  RCC->CFGR = RCC_CFGR_SW_HSI;
  // The PLL cannot be stopped while it still drives the core (a later call
  // finds it running).
  WaitFor(RCC->CFGR, RCC_CFGR_SWS, RCC_CFGR_SWS_HSI);
  RCC->CR &= ~(RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLLON);
  WaitFor(RCC->CR, RCC_CR_PLLRDY, 0);
  RCC->CR &= ~RCC_CR_HSEBYP;  // writable only with the crystal off
  RCC->PLLCFGR = RCC_PLLCFGR_RESET;
  RCC->CIR = 0;
}

// Crystal, regulator, bus prescalers and PLL; false when the crystal or the
// PLL does not come up in time.
bool StartPll() {
  RCC->CR |= RCC_CR_HSEON;
  if (!WaitFor(RCC->CR, RCC_CR_HSERDY, RCC_CR_HSERDY)) {
    return false;
  }
  RCC->APB1ENR |= RCC_APB1ENR_PWREN;
  PWR->CR |= PWR_CR_VOS;
  RCC->CFGR = RCC_CFGR_SW_HSI | RCC_CFGR_PPRE2_DIV2 | RCC_CFGR_PPRE1_DIV4;
  RCC->PLLCFGR = PllConfig(BOARD_CLOCK);
  RCC->CR |= RCC_CR_PLLON;
  return WaitFor(RCC->CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY);
}

}  // namespace

uint32_t SystemCoreClock = HSI_HZ;

void SystemInit(void) {
  ResetClockTree();
  SCB->VTOR = FLASH_BASE;
  if (StartPll()) {
    FLASH->ACR = FLASH_ACR_ICEN | FLASH_ACR_DCEN | FLASH_ACR_PRFTEN |
                 (FLASH_WAIT_STATES << FLASH_ACR_LATENCY_Pos);
    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_SW) | RCC_CFGR_SW_PLL;
    WaitFor(RCC->CFGR, RCC_CFGR_SWS, RCC_CFGR_SWS_PLL);
  } else {
    ResetClockTree();
  }
  SystemCoreClockUpdate();
}

void SystemCoreClockUpdate(void) {
  uint32_t sysclk = HSI_HZ;
  switch (RCC->CFGR & RCC_CFGR_SWS) {
  case RCC_CFGR_SWS_HSE:
    sysclk = BOARD_CLOCK.hseHz;
    break;
  case RCC_CFGR_SWS_PLL: {
    uint32_t cfg = RCC->PLLCFGR;
    uint32_t in = (cfg & RCC_PLLCFGR_PLLSRC_HSE) ? BOARD_CLOCK.hseHz : HSI_HZ;
    uint32_t m = (cfg & RCC_PLLCFGR_PLLM) >> RCC_PLLCFGR_PLLM_Pos;
    uint32_t n = (cfg & RCC_PLLCFGR_PLLN) >> RCC_PLLCFGR_PLLN_Pos;
    uint32_t p = (((cfg & RCC_PLLCFGR_PLLP) >> RCC_PLLCFGR_PLLP_Pos) + 1) * 2;
    sysclk = in / m * n / p;
    break;
  }
  default:
    break;
  }
  SystemCoreClock = sysclk >> RCC_CFGR_AhbShift(RCC->CFGR);
}
