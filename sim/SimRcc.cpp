// The clock controller reads as the board's clock set-up leaves it: the PLL
// from the crystal as the profile has it, APB1 at a quarter and APB2 at half
// the system clock. Writes are stored; the LSI's ready flag follows its
// enable, and a GPIO port held in reset (AHB1RSTR) loses its set-up, as on
// the chip.
#include "SimDevice.h"

#include "system_stm32f4xx.h"

namespace {

void RccReset(char* block) {
  RCC_TypeDef& rcc = As<RCC_TypeDef>(block);
  rcc.CR.Stored      = RCC_CR_HSION | RCC_CR_HSIRDY | RCC_CR_HSEON | RCC_CR_HSERDY | RCC_CR_PLLON | RCC_CR_PLLRDY;
  rcc.PLLCFGR.Stored = SimBoardProfileOf().RccPllcfgr;
  rcc.CFGR.Stored    = RCC_CFGR_SW_PLL | RCC_CFGR_SWS_PLL | RCC_CFGR_PPRE1_DIV4 | RCC_CFGR_PPRE2_DIV2;
}

// The LSI is ready as soon as it is on; a GPIO port held in reset is reset.
void RccWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  if (offset == offsetof(RCC_TypeDef, CSR)) {
    value = (value & ~RCC_CSR_LSIRDY) | ((value & RCC_CSR_LSION) != 0 ? RCC_CSR_LSIRDY : 0);
  }
  Store(block, offset, width, value);
  if (offset != offsetof(RCC_TypeDef, AHB1RSTR)) return;
  for (int port = 0; port < SIM_GPIO_PORTS; ++port)
    if (value & (1u << port)) SimGpioReset(port);
}

}  // namespace

const SimModel SIM_RCC_MODEL = {nullptr, RccWrite, RccReset};

uint32_t SimApbDivider(int apb) {
  uint32_t cfgr = RCC->CFGR.Stored;
  uint32_t code = apb == 1 ? (cfgr & RCC_CFGR_PPRE1) >> RCC_CFGR_PPRE1_Pos : (cfgr & RCC_CFGR_PPRE2) >> RCC_CFGR_PPRE2_Pos;
  return code < 4 ? 1 : 1u << (code - 3);  // codes 4 to 7 divide by 2 to 16
}

uint32_t SystemCoreClock;

// The simulated RCC reads as after the board's clock set-up from the start,
// so a program's own call of the set-up has nothing left to do.
void SystemInit(void) {}

namespace {

// Before every other static constructor: programs set up their console
// before main, and the baud rate follows from this clock.
struct CoreClock {
  CoreClock() { SystemCoreClock = SimBoardProfileOf().CpuHz; }
} g_CoreClock __attribute__((init_priority(101)));

}  // namespace
