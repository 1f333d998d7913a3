// Register map of the STM32F407 and its Cortex-M4F core.
//
// Each peripheral is described the same way, so that more slot in beside
// these without new machinery:
//   1. a plain record XXX_TypeDef whose fields are the registers in address
//      order (reserved gaps as RESERVEDn arrays), every offset checked by
//      static_assert against the reference manual;
//   2. its base address XXX_BASE, derived from the bus it sits on;
//   3. the instance macro XXX (a pointer to the record at that address);
//   4. the bit constants XXX_REG_FIELD as 32-bit masks, and for multi-bit
//      fields a _Pos shift beside the mask.
// The instances are macros rather than constants because a pointer made from
// an integer is not a constant expression in C++: a global initialised with
// it would be set by a static constructor, which runs after SystemInit.
//
// Registers are declared as Reg32, Reg16 and Reg8, and instances through
// TOVRIN_PERIPH(record, base). On the chip these are volatile integers and a
// cast of the address. The host simulation (TOVRIN_SIM) gives them its own
// meaning: registers that are objects hooked into its device models, and
// instances that are blocks of such objects, so that programs that write
// registers directly run unchanged there (sim/SimReg.h).
#ifndef STM32F4_REGS_H
#define STM32F4_REGS_H

#include <cstddef>
#include <cstdint>

#if defined(TOVRIN_SIM)
#include "SimReg.h"
#else
using Reg32 = volatile uint32_t;
using Reg16 = volatile uint16_t;
using Reg8  = volatile uint8_t;
#define TOVRIN_PERIPH(record, base) (reinterpret_cast<record*>(base))
#endif

// ---------------------------------------------------------------------------
// Memory map

constexpr uintptr_t FLASH_BASE  = 0x08000000u;
constexpr uintptr_t SRAM1_BASE  = 0x20000000u;
constexpr uintptr_t PERIPH_BASE = 0x40000000u;
constexpr uintptr_t APB1PERIPH_BASE = PERIPH_BASE;
constexpr uintptr_t APB2PERIPH_BASE = PERIPH_BASE + 0x00010000u;
constexpr uintptr_t AHB1PERIPH_BASE = PERIPH_BASE + 0x00020000u;
constexpr uintptr_t SCS_BASE = 0xE000E000u; // the core's system control space

// ---------------------------------------------------------------------------
// RCC: reset and clock control

struct RCC_TypeDef {
  Reg32 CR;
  Reg32 PLLCFGR;
  Reg32 CFGR;
  Reg32 CIR;
  Reg32 AHB1RSTR;
  Reg32 AHB2RSTR;
  Reg32 AHB3RSTR;
  uint32_t RESERVED0;
  Reg32 APB1RSTR;
  Reg32 APB2RSTR;
  uint32_t RESERVED1[2];
  Reg32 AHB1ENR;
  Reg32 AHB2ENR;
  Reg32 AHB3ENR;
  uint32_t RESERVED2;
  Reg32 APB1ENR;
  Reg32 APB2ENR;
  uint32_t RESERVED3[2];
  Reg32 AHB1LPENR;
  Reg32 AHB2LPENR;
  Reg32 AHB3LPENR;
  uint32_t RESERVED4;
  Reg32 APB1LPENR;
  Reg32 APB2LPENR;
  uint32_t RESERVED5[2];
  Reg32 BDCR;
  Reg32 CSR;
  uint32_t RESERVED6[2];
  Reg32 SSCGR;
  Reg32 PLLI2SCFGR;
};
static_assert(offsetof(RCC_TypeDef, CIR) == 0x0C);
static_assert(offsetof(RCC_TypeDef, APB1RSTR) == 0x20);
static_assert(offsetof(RCC_TypeDef, AHB1ENR) == 0x30);
static_assert(offsetof(RCC_TypeDef, APB1ENR) == 0x40);
static_assert(offsetof(RCC_TypeDef, APB2ENR) == 0x44);
static_assert(offsetof(RCC_TypeDef, AHB1LPENR) == 0x50);
static_assert(offsetof(RCC_TypeDef, BDCR) == 0x70);
static_assert(offsetof(RCC_TypeDef, PLLI2SCFGR) == 0x84);

constexpr uintptr_t RCC_BASE = AHB1PERIPH_BASE + 0x3800u;
#define RCC TOVRIN_PERIPH(RCC_TypeDef, RCC_BASE)

constexpr uint32_t RCC_CR_HSION  = 1u << 0;
constexpr uint32_t RCC_CR_HSIRDY = 1u << 1;
constexpr uint32_t RCC_CR_HSEON  = 1u << 16;
constexpr uint32_t RCC_CR_HSERDY = 1u << 17;
constexpr uint32_t RCC_CR_HSEBYP = 1u << 18;
constexpr uint32_t RCC_CR_CSSON  = 1u << 19;
constexpr uint32_t RCC_CR_PLLON  = 1u << 24;
constexpr uint32_t RCC_CR_PLLRDY = 1u << 25;

constexpr uint32_t RCC_PLLCFGR_PLLM_Pos = 0;   // input divider, 6 bits
constexpr uint32_t RCC_PLLCFGR_PLLM     = 0x3Fu << RCC_PLLCFGR_PLLM_Pos;
constexpr uint32_t RCC_PLLCFGR_PLLN_Pos = 6;   // multiplier, 9 bits
constexpr uint32_t RCC_PLLCFGR_PLLN     = 0x1FFu << RCC_PLLCFGR_PLLN_Pos;
constexpr uint32_t RCC_PLLCFGR_PLLP_Pos = 16;  // system divider: 2, 4, 6, 8 as 0..3
constexpr uint32_t RCC_PLLCFGR_PLLP     = 0x3u << RCC_PLLCFGR_PLLP_Pos;
constexpr uint32_t RCC_PLLCFGR_PLLSRC_HSE = 1u << 22;
constexpr uint32_t RCC_PLLCFGR_PLLQ_Pos = 24;  // 48 MHz domain divider, 4 bits
constexpr uint32_t RCC_PLLCFGR_PLLQ     = 0xFu << RCC_PLLCFGR_PLLQ_Pos;
constexpr uint32_t RCC_PLLCFGR_RESET    = 0x24003010u;

constexpr uint32_t RCC_CFGR_SW      = 0x3u << 0;  // system clock switch
constexpr uint32_t RCC_CFGR_SW_HSI  = 0x0u << 0;
constexpr uint32_t RCC_CFGR_SW_PLL  = 0x2u << 0;
constexpr uint32_t RCC_CFGR_SWS     = 0x3u << 2;  // system clock in use
constexpr uint32_t RCC_CFGR_SWS_HSI = 0x0u << 2;
constexpr uint32_t RCC_CFGR_SWS_HSE = 0x1u << 2;
constexpr uint32_t RCC_CFGR_SWS_PLL = 0x2u << 2;
constexpr uint32_t RCC_CFGR_HPRE_Pos  = 4;        // AHB prescaler, 4 bits
constexpr uint32_t RCC_CFGR_HPRE      = 0xFu << RCC_CFGR_HPRE_Pos;
// The AHB prescaler of a CFGR value as a right shift of the system clock:
// codes below 8 pass it through, 8..15 divide by 2, 4, 8, 16, 64, 128, 256, 512.
constexpr unsigned RCC_CFGR_AhbShift(uint32_t cfgr) {
  uint32_t code = (cfgr & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos;
  return code < 8 ? 0 : code < 12 ? code - 7 : code - 6;
}
constexpr uint32_t RCC_CFGR_PPRE1_Pos = 10;       // APB1 prescaler, 3 bits
constexpr uint32_t RCC_CFGR_PPRE1     = 0x7u << RCC_CFGR_PPRE1_Pos;
constexpr uint32_t RCC_CFGR_PPRE1_DIV4 = 0x5u << RCC_CFGR_PPRE1_Pos;
constexpr uint32_t RCC_CFGR_PPRE2_Pos = 13;       // APB2 prescaler, 3 bits
constexpr uint32_t RCC_CFGR_PPRE2     = 0x7u << RCC_CFGR_PPRE2_Pos;
constexpr uint32_t RCC_CFGR_PPRE2_DIV2 = 0x4u << RCC_CFGR_PPRE2_Pos;

constexpr uint32_t RCC_APB1ENR_PWREN    = 1u << 28;
constexpr uint32_t RCC_APB2ENR_USART6EN = 1u << 5;

// ---------------------------------------------------------------------------
// FLASH: flash interface (latency, caches)

struct FLASH_TypeDef {
  Reg32 ACR;
  Reg32 KEYR;
  Reg32 OPTKEYR;
  Reg32 SR;
  Reg32 CR;
  Reg32 OPTCR;
};
static_assert(offsetof(FLASH_TypeDef, OPTCR) == 0x14);

constexpr uintptr_t FLASH_R_BASE = AHB1PERIPH_BASE + 0x3C00u;
#define FLASH TOVRIN_PERIPH(FLASH_TypeDef, FLASH_R_BASE)

constexpr uint32_t FLASH_ACR_LATENCY_Pos = 0;  // wait states, 3 bits
constexpr uint32_t FLASH_ACR_LATENCY     = 0x7u << FLASH_ACR_LATENCY_Pos;
constexpr uint32_t FLASH_ACR_PRFTEN      = 1u << 8;
constexpr uint32_t FLASH_ACR_ICEN        = 1u << 9;
constexpr uint32_t FLASH_ACR_DCEN        = 1u << 10;

// ---------------------------------------------------------------------------
// PWR: power control

struct PWR_TypeDef {
  Reg32 CR;
  Reg32 CSR;
};
static_assert(offsetof(PWR_TypeDef, CSR) == 0x04);

constexpr uintptr_t PWR_BASE = APB1PERIPH_BASE + 0x7000u;
#define PWR TOVRIN_PERIPH(PWR_TypeDef, PWR_BASE)

constexpr uint32_t PWR_CR_DBP = 1u << 8;   // backup domain write access
constexpr uint32_t PWR_CR_VOS = 1u << 14;  // regulator scale 1: needed above 144 MHz

// ---------------------------------------------------------------------------
// USART (USART1, USART6 on APB2; USART2/3, UART4/5 on APB1)

struct USART_TypeDef {
  Reg32 SR;
  Reg32 DR;
  Reg32 BRR;
  Reg32 CR1;
  Reg32 CR2;
  Reg32 CR3;
  Reg32 GTPR;
};
static_assert(offsetof(USART_TypeDef, BRR) == 0x08);
static_assert(offsetof(USART_TypeDef, CR1) == 0x0C);
static_assert(offsetof(USART_TypeDef, GTPR) == 0x18);

constexpr uintptr_t USART2_BASE = APB1PERIPH_BASE + 0x4400u;
constexpr uintptr_t USART3_BASE = APB1PERIPH_BASE + 0x4800u;
constexpr uintptr_t UART4_BASE  = APB1PERIPH_BASE + 0x4C00u;
constexpr uintptr_t UART5_BASE  = APB1PERIPH_BASE + 0x5000u;
constexpr uintptr_t USART1_BASE = APB2PERIPH_BASE + 0x1000u;
constexpr uintptr_t USART6_BASE = APB2PERIPH_BASE + 0x1400u;
#define USART1 TOVRIN_PERIPH(USART_TypeDef, USART1_BASE)
#define USART2 TOVRIN_PERIPH(USART_TypeDef, USART2_BASE)
#define USART3 TOVRIN_PERIPH(USART_TypeDef, USART3_BASE)
#define UART4  TOVRIN_PERIPH(USART_TypeDef, UART4_BASE)
#define UART5  TOVRIN_PERIPH(USART_TypeDef, UART5_BASE)
#define USART6 TOVRIN_PERIPH(USART_TypeDef, USART6_BASE)

constexpr uint32_t USART_SR_ORE  = 1u << 3;
constexpr uint32_t USART_SR_RXNE = 1u << 5;
constexpr uint32_t USART_SR_TC   = 1u << 6;
constexpr uint32_t USART_SR_TXE  = 1u << 7;

constexpr uint32_t USART_CR1_RE  = 1u << 2;
constexpr uint32_t USART_CR1_TE  = 1u << 3;
constexpr uint32_t USART_CR1_PS  = 1u << 9;
constexpr uint32_t USART_CR1_PCE = 1u << 10;
constexpr uint32_t USART_CR1_M   = 1u << 12;
constexpr uint32_t USART_CR1_UE  = 1u << 13;

constexpr uint32_t USART_CR2_STOP_Pos = 12;  // stop bits: 1, 0.5, 2, 1.5 as 0..3
constexpr uint32_t USART_CR2_STOP     = 0x3u << USART_CR2_STOP_Pos;

constexpr uint32_t USART_CR3_RTSE = 1u << 8;
constexpr uint32_t USART_CR3_CTSE = 1u << 9;

// ---------------------------------------------------------------------------
// GPIO: ports A to I, 16 pins each. The set/reset register is two 16-bit
// halves: writing a pin mask to BSRRL drives those pins high, to BSRRH low,
// without a read-modify-write of ODR.

struct GPIO_TypeDef {
  Reg32 MODER;    // 2 bits a pin: input, output, alternate function, analog
  Reg32 OTYPER;   // 1 bit a pin: push-pull, open drain
  Reg32 OSPEEDR;  // 2 bits a pin
  Reg32 PUPDR;    // 2 bits a pin: none, pull-up, pull-down
  Reg32 IDR;
  Reg32 ODR;
  Reg16 BSRRL;
  Reg16 BSRRH;
  Reg32 LCKR;
  Reg32 AFR[2];   // 4 bits a pin: pins 0..7, then 8..15
};
static_assert(offsetof(GPIO_TypeDef, IDR) == 0x10);
static_assert(offsetof(GPIO_TypeDef, BSRRL) == 0x18);
static_assert(offsetof(GPIO_TypeDef, BSRRH) == 0x1A);
static_assert(offsetof(GPIO_TypeDef, AFR) == 0x20);

constexpr uintptr_t GPIO_PORT_STRIDE = 0x400u;  // port n at GPIOA_BASE + n x stride
constexpr uintptr_t GPIOA_BASE = AHB1PERIPH_BASE + 0x0000u;
constexpr uintptr_t GPIOB_BASE = AHB1PERIPH_BASE + 0x0400u;
constexpr uintptr_t GPIOC_BASE = AHB1PERIPH_BASE + 0x0800u;
constexpr uintptr_t GPIOD_BASE = AHB1PERIPH_BASE + 0x0C00u;
constexpr uintptr_t GPIOE_BASE = AHB1PERIPH_BASE + 0x1000u;
constexpr uintptr_t GPIOF_BASE = AHB1PERIPH_BASE + 0x1400u;
constexpr uintptr_t GPIOG_BASE = AHB1PERIPH_BASE + 0x1800u;
constexpr uintptr_t GPIOH_BASE = AHB1PERIPH_BASE + 0x1C00u;
constexpr uintptr_t GPIOI_BASE = AHB1PERIPH_BASE + 0x2000u;
#define GPIOA TOVRIN_PERIPH(GPIO_TypeDef, GPIOA_BASE)
#define GPIOB TOVRIN_PERIPH(GPIO_TypeDef, GPIOB_BASE)
#define GPIOC TOVRIN_PERIPH(GPIO_TypeDef, GPIOC_BASE)
#define GPIOD TOVRIN_PERIPH(GPIO_TypeDef, GPIOD_BASE)
#define GPIOE TOVRIN_PERIPH(GPIO_TypeDef, GPIOE_BASE)
#define GPIOF TOVRIN_PERIPH(GPIO_TypeDef, GPIOF_BASE)
#define GPIOG TOVRIN_PERIPH(GPIO_TypeDef, GPIOG_BASE)
#define GPIOH TOVRIN_PERIPH(GPIO_TypeDef, GPIOH_BASE)
#define GPIOI TOVRIN_PERIPH(GPIO_TypeDef, GPIOI_BASE)

constexpr uint32_t GPIO_MODER_INPUT  = 0x0u;  // 2-bit field values
constexpr uint32_t GPIO_MODER_OUTPUT = 0x1u;
constexpr uint32_t GPIO_MODER_AF     = 0x2u;
constexpr uint32_t GPIO_MODER_ANALOG = 0x3u;
constexpr uint32_t GPIO_MODER_FIELD  = 0x3u;  // the mask of one pin's field
constexpr uint32_t GPIO_PUPDR_NONE   = 0x0u;
constexpr uint32_t GPIO_PUPDR_UP     = 0x1u;
constexpr uint32_t GPIO_PUPDR_DOWN   = 0x2u;

// ---------------------------------------------------------------------------
// EXTI: external interrupt and event lines. Lines 0..15 follow the pin of
// that number on the port chosen in SYSCFG; PR bits are cleared by writing 1.

struct EXTI_TypeDef {
  Reg32 IMR;    // interrupt mask: 1 lets the line interrupt
  Reg32 EMR;    // event mask
  Reg32 RTSR;   // rising edge selected
  Reg32 FTSR;   // falling edge selected
  Reg32 SWIER;
  Reg32 PR;     // pending: an enabled edge was seen
};
static_assert(offsetof(EXTI_TypeDef, PR) == 0x14);

constexpr uintptr_t EXTI_BASE = APB2PERIPH_BASE + 0x3C00u;
#define EXTI TOVRIN_PERIPH(EXTI_TypeDef, EXTI_BASE)

// ---------------------------------------------------------------------------
// SYSCFG: among others the multiplexer that routes pin n of one port to EXTI
// line n (EXTICR[n / 4], 4 bits at (n % 4) x 4: 0 port A .. 8 port I).

struct SYSCFG_TypeDef {
  Reg32 MEMRMP;
  Reg32 PMC;
  Reg32 EXTICR[4];
  uint32_t RESERVED0[2];
  Reg32 CMPCR;
};
static_assert(offsetof(SYSCFG_TypeDef, EXTICR) == 0x08);
static_assert(offsetof(SYSCFG_TypeDef, CMPCR) == 0x20);

constexpr uintptr_t SYSCFG_BASE = APB2PERIPH_BASE + 0x3800u;
#define SYSCFG TOVRIN_PERIPH(SYSCFG_TypeDef, SYSCFG_BASE)

// ---------------------------------------------------------------------------
// SysTick: the core's 24-bit system timer

struct SysTick_Type {
  Reg32 CTRL;
  Reg32 LOAD;
  Reg32 VAL;
  Reg32 CALIB;
};
static_assert(offsetof(SysTick_Type, CALIB) == 0x0C);

constexpr uintptr_t SysTick_BASE = SCS_BASE + 0x0010u;
#define SysTick TOVRIN_PERIPH(SysTick_Type, SysTick_BASE)

constexpr uint32_t SysTick_CTRL_ENABLE    = 1u << 0;
constexpr uint32_t SysTick_CTRL_TICKINT   = 1u << 1;
constexpr uint32_t SysTick_CTRL_CLKSOURCE = 1u << 2;  // 1: processor clock
constexpr uint32_t SysTick_CTRL_COUNTFLAG = 1u << 16;
constexpr uint32_t SysTick_LOAD_MAX       = 0x00FFFFFFu;

// ---------------------------------------------------------------------------
// NVIC: interrupt enables, pendings, priorities (one byte per interrupt, of
// which the STM32F4 implements the upper 4 bits) and the software trigger

struct NVIC_Type {
  Reg32 ISER[8];
  uint32_t RESERVED0[24];
  Reg32 ICER[8];
  uint32_t RESERVED1[24];
  Reg32 ISPR[8];
  uint32_t RESERVED2[24];
  Reg32 ICPR[8];
  uint32_t RESERVED3[24];
  Reg32 IABR[8];
  uint32_t RESERVED4[56];
  Reg8 IPR[240];
  uint32_t RESERVED5[644];
  Reg32 STIR;
};
static_assert(offsetof(NVIC_Type, ICER) == 0x080);
static_assert(offsetof(NVIC_Type, ISPR) == 0x100);
static_assert(offsetof(NVIC_Type, ICPR) == 0x180);
static_assert(offsetof(NVIC_Type, IABR) == 0x200);
static_assert(offsetof(NVIC_Type, IPR) == 0x300);
static_assert(offsetof(NVIC_Type, STIR) == 0xE00);

constexpr uintptr_t NVIC_BASE = SCS_BASE + 0x0100u;
#define NVIC TOVRIN_PERIPH(NVIC_Type, NVIC_BASE)

constexpr unsigned NVIC_PRIO_BITS = 4;  // implemented priority bits (upper nibble)

// ---------------------------------------------------------------------------
// SCB: system control block, with the floating-point context control words
// that follow it in the system control space

struct SCB_Type {
  Reg32 CPUID;
  Reg32 ICSR;
  Reg32 VTOR;
  Reg32 AIRCR;
  Reg32 SCR;
  Reg32 CCR;
  Reg32 SHPR1;  // priorities of exceptions 4..7, one byte each
  Reg32 SHPR2;  // 8..11 (SVCall in the top byte)
  Reg32 SHPR3;  // 12..15 (PendSV in bits 16..23, SysTick in bits 24..31)
  Reg32 SHCSR;
  Reg32 CFSR;
  Reg32 HFSR;
  Reg32 DFSR;
  Reg32 MMFAR;
  Reg32 BFAR;
  Reg32 AFSR;
  Reg32 ID_PFR[2];
  Reg32 ID_DFR;
  Reg32 ID_AFR;
  Reg32 ID_MMFR[4];
  Reg32 ID_ISAR[5];
  uint32_t RESERVED0[5];
  Reg32 CPACR;
  uint32_t RESERVED1[106];
  Reg32 FPCCR;
  Reg32 FPCAR;
  Reg32 FPDSCR;
};
static_assert(offsetof(SCB_Type, SHPR1) == 0x18);
static_assert(offsetof(SCB_Type, SHPR3) == 0x20);
static_assert(offsetof(SCB_Type, SHCSR) == 0x24);
static_assert(offsetof(SCB_Type, ID_ISAR) == 0x60);
static_assert(offsetof(SCB_Type, CPACR) == 0x88);
static_assert(offsetof(SCB_Type, FPCCR) == 0x234);  // 0xE000EF34
static_assert(offsetof(SCB_Type, FPDSCR) == 0x23C);

constexpr uintptr_t SCB_BASE = SCS_BASE + 0x0D00u;
#define SCB TOVRIN_PERIPH(SCB_Type, SCB_BASE)

constexpr uint32_t SCB_ICSR_VECTACTIVE = 0x1FFu;
constexpr uint32_t SCB_ICSR_PENDSTSET  = 1u << 26;
constexpr uint32_t SCB_ICSR_PENDSVSET  = 1u << 28;

constexpr uint32_t SCB_AIRCR_VECTKEY       = 0x05FAu << 16;  // must accompany every write
constexpr uint32_t SCB_AIRCR_SYSRESETREQ   = 1u << 2;
constexpr uint32_t SCB_AIRCR_PRIGROUP_Pos  = 8;
constexpr uint32_t SCB_AIRCR_PRIGROUP      = 0x7u << SCB_AIRCR_PRIGROUP_Pos;

constexpr uint32_t SCB_SHPR3_PRI_15_Pos = 24;  // priority of exception 15, SysTick
constexpr uint32_t SCB_SHPR3_PRI_15     = 0xFFu << SCB_SHPR3_PRI_15_Pos;

constexpr uint32_t SCB_CCR_UNALIGN_TRP = 1u << 3;
constexpr uint32_t SCB_CCR_DIV_0_TRP   = 1u << 4;
constexpr uint32_t SCB_CCR_STKALIGN    = 1u << 9;

constexpr uint32_t SCB_SHCSR_MEMFAULTENA = 1u << 16;
constexpr uint32_t SCB_SHCSR_BUSFAULTENA = 1u << 17;
constexpr uint32_t SCB_SHCSR_USGFAULTENA = 1u << 18;

constexpr uint32_t SCB_CPACR_CP10_CP11_FULL = 0x00F00000u;  // full access to the FPU
constexpr uint32_t SCB_CPACR_CP10_CP11_ON   = 0x00500000u;  // set when the FPU is usable

constexpr uint32_t SCB_FPCCR_LSPACT = 1u << 0;   // lazy state preservation pending
constexpr uint32_t SCB_FPCCR_LSPEN  = 1u << 30;  // lazy stacking on
constexpr uint32_t SCB_FPCCR_ASPEN  = 1u << 31;  // FP context saved on exception entry

constexpr uint32_t FPSCR_DN = 1u << 25;  // default-NaN mode

// ---------------------------------------------------------------------------
// TIM2..TIM5: general-purpose timers on APB1. TIM3 makes the LCD backlight's
// PWM (channel 3 on PB0). The 16-bit registers are read and written as words.

struct TIM_TypeDef {
  Reg32 CR1;
  Reg32 CR2;
  Reg32 SMCR;   // slave mode: 0 = counts the internal clock
  Reg32 DIER;
  Reg32 SR;
  Reg32 EGR;
  Reg32 CCMR1;  // output compare modes of channels 1 and 2
  Reg32 CCMR2;  // channels 3 and 4
  Reg32 CCER;   // 4 bits a channel: enable, polarity
  Reg32 CNT;
  Reg32 PSC;    // the counter counts timer clock / (PSC + 1)
  Reg32 ARR;    // period - 1
  Reg32 RCR;
  Reg32 CCR[4]; // compare values of channels 1..4
  Reg32 BDTR;
  Reg32 DCR;
  Reg32 DMAR;
  Reg32 OR;
};
static_assert(offsetof(TIM_TypeDef, CCMR2) == 0x1C);
static_assert(offsetof(TIM_TypeDef, CCER) == 0x20);
static_assert(offsetof(TIM_TypeDef, PSC) == 0x28);
static_assert(offsetof(TIM_TypeDef, ARR) == 0x2C);
static_assert(offsetof(TIM_TypeDef, CCR) == 0x34);
static_assert(offsetof(TIM_TypeDef, OR) == 0x50);

constexpr uintptr_t TIM2_BASE = APB1PERIPH_BASE + 0x0000u;
constexpr uintptr_t TIM3_BASE = APB1PERIPH_BASE + 0x0400u;
constexpr uintptr_t TIM4_BASE = APB1PERIPH_BASE + 0x0800u;
constexpr uintptr_t TIM5_BASE = APB1PERIPH_BASE + 0x0C00u;
#define TIM2 TOVRIN_PERIPH(TIM_TypeDef, TIM2_BASE)
#define TIM3 TOVRIN_PERIPH(TIM_TypeDef, TIM3_BASE)
#define TIM4 TOVRIN_PERIPH(TIM_TypeDef, TIM4_BASE)
#define TIM5 TOVRIN_PERIPH(TIM_TypeDef, TIM5_BASE)

constexpr uint32_t TIM_CR1_CEN      = 1u << 0;   // counter on
constexpr uint32_t TIM_CR1_DIR      = 1u << 4;   // down-counting
constexpr uint32_t TIM_CR1_CMS      = 0x3u << 5; // centre-aligned modes
constexpr uint32_t TIM_CR1_ARPE     = 1u << 7;   // ARR buffered until the update
constexpr uint32_t TIM_CR1_CKD      = 0x3u << 8; // dead-time and filter clock division
constexpr uint32_t TIM_SMCR_SMS     = 0x7u << 0; // slave mode selection
constexpr uint32_t TIM_EGR_UG       = 1u << 0;   // update: reloads prescaler and counter
constexpr uint32_t TIM_CCMR_CCS     = 0x3u << 0; // low channel of the pair: 0 = output
constexpr uint32_t TIM_CCMR_OCPE    = 1u << 3;   // compare value buffered until the update
constexpr uint32_t TIM_CCMR_OCM_Pos = 4;         // output compare mode, 3 bits
constexpr uint32_t TIM_CCMR_OCM     = 0x7u << TIM_CCMR_OCM_Pos;
constexpr uint32_t TIM_CCMR_OCM_PWM1 = 0x6u << TIM_CCMR_OCM_Pos;  // active while CNT < CCR
constexpr unsigned TIM_CCMR_HIGH_Pos = 8;        // the pair's high channel: same fields 8 bits up
constexpr uint32_t TIM_CCER_CCE     = 1u << 0;   // channel 1's output on; channel n at 4 x (n - 1)
constexpr uint32_t TIM_CCER_CCP     = 1u << 1;   // channel 1's output active low

// ---------------------------------------------------------------------------
// Storage: SPI, RTC and the low-speed clocks of the backup domain

// SPI (SPI1 on APB2; SPI2, SPI3 on APB1). The registers are 16 bits wide on
// 32-bit steps; word accesses reach them. In 8-bit frames a write of DR
// sends one byte, a read of DR takes the byte received and clears RXNE.
struct SPI_TypeDef {
  Reg32 CR1;
  Reg32 CR2;
  Reg32 SR;
  Reg32 DR;
  Reg32 CRCPR;
  Reg32 RXCRCR;
  Reg32 TXCRCR;
  Reg32 I2SCFGR;
  Reg32 I2SPR;
};
static_assert(offsetof(SPI_TypeDef, SR) == 0x08);
static_assert(offsetof(SPI_TypeDef, DR) == 0x0C);
static_assert(offsetof(SPI_TypeDef, CRCPR) == 0x10);
static_assert(offsetof(SPI_TypeDef, I2SCFGR) == 0x1C);
static_assert(offsetof(SPI_TypeDef, I2SPR) == 0x20);

constexpr uintptr_t SPI1_BASE = APB2PERIPH_BASE + 0x3000u;
constexpr uintptr_t SPI2_BASE = APB1PERIPH_BASE + 0x3800u;
constexpr uintptr_t SPI3_BASE = APB1PERIPH_BASE + 0x3C00u;
#define SPI1 TOVRIN_PERIPH(SPI_TypeDef, SPI1_BASE)
#define SPI2 TOVRIN_PERIPH(SPI_TypeDef, SPI2_BASE)
#define SPI3 TOVRIN_PERIPH(SPI_TypeDef, SPI3_BASE)

constexpr uint32_t SPI_CR1_CPHA     = 1u << 0;
constexpr uint32_t SPI_CR1_CPOL     = 1u << 1;
constexpr uint32_t SPI_CR1_MSTR     = 1u << 2;
constexpr uint32_t SPI_CR1_BR_Pos   = 3;  // clock = bus clock / 2^(BR + 1), 3 bits
constexpr uint32_t SPI_CR1_BR       = 0x7u << SPI_CR1_BR_Pos;
constexpr uint32_t SPI_CR1_SPE      = 1u << 6;
constexpr uint32_t SPI_CR1_LSBFIRST = 1u << 7;
constexpr uint32_t SPI_CR1_SSI      = 1u << 8;
constexpr uint32_t SPI_CR1_SSM      = 1u << 9;
constexpr uint32_t SPI_CR1_RXONLY   = 1u << 10;
constexpr uint32_t SPI_CR1_DFF      = 1u << 11;
constexpr uint32_t SPI_CR1_CRCNEXT  = 1u << 12;
constexpr uint32_t SPI_CR1_CRCEN    = 1u << 13;
constexpr uint32_t SPI_CR1_BIDIOE   = 1u << 14;
constexpr uint32_t SPI_CR1_BIDIMODE = 1u << 15;

constexpr uint32_t SPI_SR_RXNE = 1u << 0;
constexpr uint32_t SPI_SR_TXE  = 1u << 1;
constexpr uint32_t SPI_SR_MODF = 1u << 5;
constexpr uint32_t SPI_SR_OVR  = 1u << 6;
constexpr uint32_t SPI_SR_BSY  = 1u << 7;

constexpr uint32_t SPI_I2SCFGR_I2SMOD = 1u << 11;

constexpr uint32_t RCC_APB1ENR_SPI2EN = 1u << 14;
constexpr uint32_t RCC_APB1ENR_SPI3EN = 1u << 15;
constexpr uint32_t RCC_APB2ENR_SPI1EN = 1u << 12;

// Backup domain control (RCC_BDCR) and the LSI in RCC_CSR.
constexpr uint32_t RCC_BDCR_LSEON      = 1u << 0;
constexpr uint32_t RCC_BDCR_LSERDY     = 1u << 1;
constexpr uint32_t RCC_BDCR_RTCSEL_Pos = 8;  // RTC clock: none, LSE, LSI, HSE / n
constexpr uint32_t RCC_BDCR_RTCSEL     = 0x3u << RCC_BDCR_RTCSEL_Pos;
constexpr uint32_t RCC_BDCR_RTCEN      = 1u << 15;
constexpr uint32_t RCC_BDCR_BDRST      = 1u << 16;
constexpr uint32_t RCC_CSR_LSION       = 1u << 0;
constexpr uint32_t RCC_CSR_LSIRDY      = 1u << 1;
constexpr uint32_t RCC_CFGR_RTCPRE_Pos = 16;  // HSE divider for the RTC, 5 bits
constexpr uint32_t RCC_CFGR_RTCPRE     = 0x1Fu << RCC_CFGR_RTCPRE_Pos;

// RTC: calendar in BCD, kept in the backup domain. Its registers take writes
// only after the key sequence 0xCA, 0x53 in WPR; time, date and prescalers
// only in initialisation mode (ISR INIT set, INITF seen). Reads of TR and DR
// come from shadow copies refreshed every RTC clock; RSF says they are fresh.
struct RTC_TypeDef {
  Reg32 TR;
  Reg32 DR;
  Reg32 CR;
  Reg32 ISR;
  Reg32 PRER;
  Reg32 WUTR;
  Reg32 CALIBR;
  Reg32 ALRMAR;
  Reg32 ALRMBR;
  Reg32 WPR;
  Reg32 SSR;
  Reg32 SHIFTR;
  Reg32 TSTR;
  Reg32 TSDR;
  Reg32 TSSSR;
  Reg32 CALR;
  Reg32 TAFCR;
  Reg32 ALRMASSR;
  Reg32 ALRMBSSR;
  uint32_t RESERVED0;
  Reg32 BKPR[20];
};
static_assert(offsetof(RTC_TypeDef, ISR) == 0x0C);
static_assert(offsetof(RTC_TypeDef, PRER) == 0x10);
static_assert(offsetof(RTC_TypeDef, ALRMAR) == 0x1C);
static_assert(offsetof(RTC_TypeDef, WPR) == 0x24);
static_assert(offsetof(RTC_TypeDef, SSR) == 0x28);
static_assert(offsetof(RTC_TypeDef, TAFCR) == 0x40);
static_assert(offsetof(RTC_TypeDef, ALRMBSSR) == 0x48);
static_assert(offsetof(RTC_TypeDef, BKPR) == 0x50);

constexpr uintptr_t RTC_BASE = APB1PERIPH_BASE + 0x2800u;
#define RTC TOVRIN_PERIPH(RTC_TypeDef, RTC_BASE)

// TR: seconds, minutes, hours as BCD digits, and PM.
constexpr uint32_t RTC_TR_SU_Pos  = 0;   // seconds units, 4 bits
constexpr uint32_t RTC_TR_ST_Pos  = 4;   // seconds tens, 3 bits
constexpr uint32_t RTC_TR_MNU_Pos = 8;
constexpr uint32_t RTC_TR_MNT_Pos = 12;
constexpr uint32_t RTC_TR_HU_Pos  = 16;
constexpr uint32_t RTC_TR_HT_Pos  = 20;  // hours tens, 2 bits
constexpr uint32_t RTC_TR_PM      = 1u << 22;
constexpr uint32_t RTC_TR_MASK    = 0x007F7F7Fu;
// DR: day, month, weekday, year as BCD digits.
constexpr uint32_t RTC_DR_DU_Pos  = 0;   // day units, 4 bits
constexpr uint32_t RTC_DR_DT_Pos  = 4;   // day tens, 2 bits
constexpr uint32_t RTC_DR_MU_Pos  = 8;
constexpr uint32_t RTC_DR_MT_Pos  = 12;  // month tens, 1 bit
constexpr uint32_t RTC_DR_WDU_Pos = 13;  // weekday 1 (Monday) .. 7, 3 bits
constexpr uint32_t RTC_DR_YU_Pos  = 16;
constexpr uint32_t RTC_DR_YT_Pos  = 20;
constexpr uint32_t RTC_DR_MASK    = 0x00FFFF3Fu;

constexpr uint32_t RTC_CR_BYPSHAD = 1u << 5;
constexpr uint32_t RTC_CR_FMT     = 1u << 6;  // 12-hour format (AM/PM)
constexpr uint32_t RTC_CR_ALRAE   = 1u << 8;
constexpr uint32_t RTC_CR_ALRBE   = 1u << 9;

constexpr uint32_t RTC_ISR_ALRAWF = 1u << 0;  // alarm A may be written (ALRAE clear)
constexpr uint32_t RTC_ISR_ALRBWF = 1u << 1;
constexpr uint32_t RTC_ISR_INITS  = 1u << 4;  // the calendar has been set (year not 0)
constexpr uint32_t RTC_ISR_RSF    = 1u << 5;  // shadow registers synchronised
constexpr uint32_t RTC_ISR_INITF  = 1u << 6;  // initialisation mode entered
constexpr uint32_t RTC_ISR_INIT   = 1u << 7;  // request initialisation mode

constexpr uint32_t RTC_PRER_PREDIV_S_Pos = 0;   // 15 bits
constexpr uint32_t RTC_PRER_PREDIV_A_Pos = 16;  // 7 bits

constexpr uint32_t RTC_WPR_KEY1 = 0xCAu;
constexpr uint32_t RTC_WPR_KEY2 = 0x53u;
constexpr uint32_t RTC_WPR_LOCK = 0xFFu;  // any wrong key locks again

// ---------------------------------------------------------------------------
// SDIO host controller, DMA2 and the bus addresses that DMA works with.

// DMA controllers and descriptor-based masters (DMA2, the Ethernet MAC) hold
// 32-bit bus addresses in their registers and descriptors. On the chip a
// memory address is its own bus address. The host simulation has 64-bit
// pointers, so it hands out 32-bit bus addresses for host memory and its
// device models turn them back (sim/SimBusAddress.h); records keep the chip's
// 32-bit layout in both builds.
#if defined(TOVRIN_SIM)
#include "SimBusAddress.h"
inline uint32_t BusAddress(const volatile void* p) {
  return SIMbusAddress(const_cast<const void*>(p));
}
#else
inline uint32_t BusAddress(const volatile void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
#endif

constexpr uint32_t RCC_AHB1ENR_DMA2EN  = 1u << 22;
constexpr uint32_t RCC_APB2ENR_SDIOEN  = 1u << 11;

// SDIO: command path state machine (CPSM) and data path state machine
// (DPSM) in front of one card. SDIO_CK = SDIOCLK (48 MHz from the PLL's Q
// output) / (CLKDIV + 2), or SDIOCLK itself with BYPASS.
struct SDIO_TypeDef {
  Reg32 POWER;
  Reg32 CLKCR;
  Reg32 ARG;
  Reg32 CMD;
  Reg32 RESPCMD;  // command index of the last response
  Reg32 RESP[4];  // short response: RESP[0]; long: bits 127..96 in RESP[0]
  Reg32 DTIMER;   // data time-out in card bus clocks
  Reg32 DLEN;     // bytes to transfer
  Reg32 DCTRL;
  Reg32 DCOUNT;
  Reg32 STA;
  Reg32 ICR;      // write 1 to clear the STA bit of the same position
  Reg32 MASK;     // interrupt enable per STA bit
  uint32_t RESERVED0[2];
  Reg32 FIFOCNT;
  uint32_t RESERVED1[13];
  Reg32 FIFO;
};
static_assert(offsetof(SDIO_TypeDef, RESPCMD) == 0x10);
static_assert(offsetof(SDIO_TypeDef, RESP) == 0x14);
static_assert(offsetof(SDIO_TypeDef, DTIMER) == 0x24);
static_assert(offsetof(SDIO_TypeDef, STA) == 0x34);
static_assert(offsetof(SDIO_TypeDef, MASK) == 0x3C);
static_assert(offsetof(SDIO_TypeDef, FIFOCNT) == 0x48);
static_assert(offsetof(SDIO_TypeDef, FIFO) == 0x80);

constexpr uintptr_t SDIO_BASE = APB2PERIPH_BASE + 0x2C00u;
#define SDIO TOVRIN_PERIPH(SDIO_TypeDef, SDIO_BASE)

constexpr uint32_t SDIOCLK_HZ = 48000000u;  // the PLL's 48 MHz domain on both boards

constexpr uint32_t SDIO_POWER_PWRCTRL = 0x3u;  // 0 off, 3 on

constexpr uint32_t SDIO_CLKCR_CLKDIV     = 0xFFu;
constexpr uint32_t SDIO_CLKCR_CLKEN      = 1u << 8;
constexpr uint32_t SDIO_CLKCR_PWRSAV     = 1u << 9;
constexpr uint32_t SDIO_CLKCR_BYPASS     = 1u << 10;
constexpr uint32_t SDIO_CLKCR_WIDBUS_Pos = 11;  // 0 one line, 1 four, 2 eight
constexpr uint32_t SDIO_CLKCR_WIDBUS     = 0x3u << SDIO_CLKCR_WIDBUS_Pos;
constexpr uint32_t SDIO_CLKCR_WIDBUS_4   = 0x1u << SDIO_CLKCR_WIDBUS_Pos;
constexpr uint32_t SDIO_CLKCR_NEGEDGE    = 1u << 13;
constexpr uint32_t SDIO_CLKCR_HWFC_EN    = 1u << 14;

constexpr uint32_t SDIO_CMD_CMDINDEX      = 0x3Fu;
constexpr uint32_t SDIO_CMD_WAITRESP_Pos  = 6;  // 0 and 2 none, 1 short, 3 long
constexpr uint32_t SDIO_CMD_WAITRESP      = 0x3u << SDIO_CMD_WAITRESP_Pos;
constexpr uint32_t SDIO_CMD_WAITRESP_SHORT = 0x1u << SDIO_CMD_WAITRESP_Pos;
constexpr uint32_t SDIO_CMD_WAITRESP_LONG  = 0x3u << SDIO_CMD_WAITRESP_Pos;
constexpr uint32_t SDIO_CMD_WAITINT       = 1u << 8;
constexpr uint32_t SDIO_CMD_WAITPEND      = 1u << 9;
constexpr uint32_t SDIO_CMD_CPSMEN        = 1u << 10;

constexpr uint32_t SDIO_DCTRL_DTEN           = 1u << 0;
constexpr uint32_t SDIO_DCTRL_DTDIR          = 1u << 1;  // 1: card to controller
constexpr uint32_t SDIO_DCTRL_DTMODE         = 1u << 2;  // 1: stream, 0: blocks
constexpr uint32_t SDIO_DCTRL_DMAEN          = 1u << 3;
constexpr uint32_t SDIO_DCTRL_DBLOCKSIZE_Pos = 4;         // block of 2^n bytes
constexpr uint32_t SDIO_DCTRL_DBLOCKSIZE     = 0xFu << SDIO_DCTRL_DBLOCKSIZE_Pos;

constexpr uint32_t SDIO_STA_CCRCFAIL = 1u << 0;
constexpr uint32_t SDIO_STA_DCRCFAIL = 1u << 1;
constexpr uint32_t SDIO_STA_CTIMEOUT = 1u << 2;
constexpr uint32_t SDIO_STA_DTIMEOUT = 1u << 3;
constexpr uint32_t SDIO_STA_TXUNDERR = 1u << 4;
constexpr uint32_t SDIO_STA_RXOVERR  = 1u << 5;
constexpr uint32_t SDIO_STA_CMDREND  = 1u << 6;
constexpr uint32_t SDIO_STA_CMDSENT  = 1u << 7;
constexpr uint32_t SDIO_STA_DATAEND  = 1u << 8;
constexpr uint32_t SDIO_STA_STBITERR = 1u << 9;
constexpr uint32_t SDIO_STA_DBCKEND  = 1u << 10;
constexpr uint32_t SDIO_STA_CMDACT   = 1u << 11;
constexpr uint32_t SDIO_STA_TXACT    = 1u << 12;
constexpr uint32_t SDIO_STA_RXACT    = 1u << 13;
constexpr uint32_t SDIO_STA_STATIC   = 0x000007FFu;  // the flags ICR clears

// DMA2: eight streams, each serving one of eight request channels. SDIO is
// channel 4 of stream 3 (or of stream 6).
struct DMA_Stream_TypeDef {
  Reg32 CR;
  Reg32 NDTR;
  Reg32 PAR;
  Reg32 M0AR;
  Reg32 M1AR;
  Reg32 FCR;
};
static_assert(sizeof(DMA_Stream_TypeDef) == 0x18);

struct DMA_TypeDef {
  Reg32 LISR;   // flags of streams 0..3, read-only
  Reg32 HISR;   // streams 4..7
  Reg32 LIFCR;  // write 1 to clear a LISR flag
  Reg32 HIFCR;
  DMA_Stream_TypeDef Stream[8];
};
static_assert(offsetof(DMA_TypeDef, Stream) == 0x10);
static_assert(offsetof(DMA_TypeDef, Stream[3]) == 0x58);

constexpr uintptr_t DMA2_BASE = AHB1PERIPH_BASE + 0x6400u;
#define DMA2 TOVRIN_PERIPH(DMA_TypeDef, DMA2_BASE)

constexpr uint32_t DMA_SxCR_EN          = 1u << 0;
constexpr uint32_t DMA_SxCR_DMEIE       = 1u << 1;
constexpr uint32_t DMA_SxCR_TEIE        = 1u << 2;
constexpr uint32_t DMA_SxCR_HTIE        = 1u << 3;
constexpr uint32_t DMA_SxCR_TCIE        = 1u << 4;
constexpr uint32_t DMA_SxCR_PFCTRL      = 1u << 5;  // the peripheral ends the transfer
constexpr uint32_t DMA_SxCR_DIR_Pos     = 6;
constexpr uint32_t DMA_SxCR_DIR         = 0x3u << DMA_SxCR_DIR_Pos;
constexpr uint32_t DMA_SxCR_DIR_P2M     = 0x0u << DMA_SxCR_DIR_Pos;
constexpr uint32_t DMA_SxCR_DIR_M2P     = 0x1u << DMA_SxCR_DIR_Pos;
constexpr uint32_t DMA_SxCR_MINC        = 1u << 10;
constexpr uint32_t DMA_SxCR_PSIZE_Pos   = 11;  // 0 byte, 1 half-word, 2 word
constexpr uint32_t DMA_SxCR_PSIZE       = 0x3u << DMA_SxCR_PSIZE_Pos;
constexpr uint32_t DMA_SxCR_MSIZE_Pos   = 13;
constexpr uint32_t DMA_SxCR_MSIZE       = 0x3u << DMA_SxCR_MSIZE_Pos;
constexpr uint32_t DMA_SxCR_PL_Pos      = 16;  // priority 0 low .. 3 very high
constexpr uint32_t DMA_SxCR_PL          = 0x3u << DMA_SxCR_PL_Pos;
constexpr uint32_t DMA_SxCR_PBURST_Pos  = 21;  // 0 single, 1 INCR4, 2 INCR8, 3 INCR16
constexpr uint32_t DMA_SxCR_PBURST      = 0x3u << DMA_SxCR_PBURST_Pos;
constexpr uint32_t DMA_SxCR_MBURST_Pos  = 23;
constexpr uint32_t DMA_SxCR_MBURST      = 0x3u << DMA_SxCR_MBURST_Pos;
constexpr uint32_t DMA_SxCR_CHSEL_Pos   = 25;
constexpr uint32_t DMA_SxCR_CHSEL       = 0x7u << DMA_SxCR_CHSEL_Pos;

constexpr uint32_t DMA_SxFCR_FTH_FULL = 0x3u;    // FIFO threshold: four words
constexpr uint32_t DMA_SxFCR_DMDIS    = 1u << 2;  // FIFO mode instead of direct mode
constexpr uint32_t DMA_SxFCR_FEIE     = 1u << 7;

// A stream's five flags in LISR/HISR (and LIFCR/HIFCR): FEIF, DMEIF, TEIF,
// HTIF, TCIF at these bits of the stream's group, the groups of streams 0..3
// (and 4..7) at bits 0, 6, 16 and 22.
constexpr uint32_t DMA_FLAG_FEIF  = 1u << 0;
constexpr uint32_t DMA_FLAG_DMEIF = 1u << 2;
constexpr uint32_t DMA_FLAG_TEIF  = 1u << 3;
constexpr uint32_t DMA_FLAG_HTIF  = 1u << 4;
constexpr uint32_t DMA_FLAG_TCIF  = 1u << 5;
constexpr uint32_t DMA_FLAG_ALL   = 0x3Du;
constexpr unsigned DMA_FlagShift(unsigned stream) {
  constexpr unsigned shift[4] = {0, 6, 16, 22};
  return shift[stream % 4];
}

// ---------------------------------------------------------------------------
// ETH: the Ethernet MAC with its DMA (MAC block at the base, MMC at 0x100,
// PTP at 0x700, DMA at 0x1000), and the enhanced DMA descriptors in memory.

struct ETH_MACAddrTypeDef {
  Reg32 HR;  // bytes 5 and 4 of the address in bits 15..8 and 7..0
  Reg32 LR;  // bytes 3..0, byte 0 in bits 7..0
};

struct ETH_TypeDef {
  Reg32 MACCR;     // configuration
  Reg32 MACFFR;    // frame filter
  Reg32 MACHTHR;
  Reg32 MACHTLR;
  Reg32 MACMIIAR;  // PHY management: address, register, clock range, busy
  Reg32 MACMIIDR;  // PHY management data
  Reg32 MACFCR;    // flow control
  Reg32 MACVLANTR;
  uint32_t RESERVED0[2];
  Reg32 MACRWUFFR;
  Reg32 MACPMTCSR;
  uint32_t RESERVED1;
  Reg32 MACDBGR;
  Reg32 MACSR;
  Reg32 MACIMR;
  ETH_MACAddrTypeDef MACA[4];  // MAC address registers 0..3
  uint32_t RESERVED2[(0x100 - 0x60) / 4];
  // The management counters (MMC): a status bit of MMCRIR or MMCTIR rises
  // when its counter passes half its range or rolls over, and clears when
  // the counter is read; unless masked in MMCRIMR or MMCTIMR it raises the
  // Ethernet interrupt, whatever DMAIER says.
  Reg32 MMCCR;
  Reg32 MMCRIR;    // receive interrupt status
  Reg32 MMCTIR;    // transmit interrupt status
  Reg32 MMCRIMR;   // receive interrupt mask (1 masks), 0 from reset
  Reg32 MMCTIMR;   // transmit interrupt mask (1 masks), 0 from reset
  uint32_t RESERVED3[14];
  Reg32 MMCTGFSCCR;   // good frames sent after a single collision
  Reg32 MMCTGFMSCCR;  // good frames sent after more than one collision
  uint32_t RESERVED4[5];
  Reg32 MMCTGFCR;     // good frames sent
  uint32_t RESERVED5[10];
  Reg32 MMCRFCECR;    // frames received with a CRC error
  Reg32 MMCRFAECR;    // frames received with an alignment error
  uint32_t RESERVED6[10];
  Reg32 MMCRGUFCR;    // good unicast frames received
  uint32_t RESERVED7[(0x1000 - 0x1C8) / 4];  // PTP block, not used
  Reg32 DMABMR;    // bus mode
  Reg32 DMATPDR;   // transmit poll demand
  Reg32 DMARPDR;   // receive poll demand
  Reg32 DMARDLAR;  // receive descriptor list address
  Reg32 DMATDLAR;  // transmit descriptor list address
  Reg32 DMASR;     // status; interrupt bits are cleared by writing 1
  Reg32 DMAOMR;    // operation mode
  Reg32 DMAIER;    // interrupt enables, at the positions of DMASR
  Reg32 DMAMFBOCR;
  Reg32 DMARSWTR;
  uint32_t RESERVED8[8];
  Reg32 DMACHTDR;  // current transmit descriptor
  Reg32 DMACHRDR;
  Reg32 DMACHTBAR;
  Reg32 DMACHRBAR;
};
static_assert(offsetof(ETH_TypeDef, MACMIIAR) == 0x10);
static_assert(offsetof(ETH_TypeDef, MACFCR) == 0x18);
static_assert(offsetof(ETH_TypeDef, MACRWUFFR) == 0x28);
static_assert(offsetof(ETH_TypeDef, MACDBGR) == 0x34);
static_assert(offsetof(ETH_TypeDef, MACIMR) == 0x3C);
static_assert(offsetof(ETH_TypeDef, MACA) == 0x40);
static_assert(offsetof(ETH_TypeDef, MACA[3].LR) == 0x5C);
static_assert(offsetof(ETH_TypeDef, MMCCR) == 0x100);
static_assert(offsetof(ETH_TypeDef, MMCTIMR) == 0x110);
static_assert(offsetof(ETH_TypeDef, MMCTGFSCCR) == 0x14C);
static_assert(offsetof(ETH_TypeDef, MMCTGFCR) == 0x168);
static_assert(offsetof(ETH_TypeDef, MMCRFCECR) == 0x194);
static_assert(offsetof(ETH_TypeDef, MMCRGUFCR) == 0x1C4);
static_assert(offsetof(ETH_TypeDef, DMABMR) == 0x1000);
static_assert(offsetof(ETH_TypeDef, DMARPDR) == 0x1008);
static_assert(offsetof(ETH_TypeDef, DMATDLAR) == 0x1010);
static_assert(offsetof(ETH_TypeDef, DMASR) == 0x1014);
static_assert(offsetof(ETH_TypeDef, DMAIER) == 0x101C);
static_assert(offsetof(ETH_TypeDef, DMARSWTR) == 0x1024);
static_assert(offsetof(ETH_TypeDef, DMACHTDR) == 0x1048);
static_assert(offsetof(ETH_TypeDef, DMACHRBAR) == 0x1054);

constexpr uintptr_t ETH_BASE = AHB1PERIPH_BASE + 0x8000u;
#define ETH TOVRIN_PERIPH(ETH_TypeDef, ETH_BASE)

constexpr uint32_t ETH_MACCR_RE   = 1u << 2;   // receiver on
constexpr uint32_t ETH_MACCR_TE   = 1u << 3;   // transmitter on
constexpr uint32_t ETH_MACCR_APCS = 1u << 7;   // strip pad and CRC of short frames
constexpr uint32_t ETH_MACCR_RD   = 1u << 9;   // no retry after a collision
constexpr uint32_t ETH_MACCR_IPCO = 1u << 10;  // check IPv4 and TCP/UDP/ICMP checksums
constexpr uint32_t ETH_MACCR_DM   = 1u << 11;  // full duplex
constexpr uint32_t ETH_MACCR_LM   = 1u << 12;  // loopback
constexpr uint32_t ETH_MACCR_FES  = 1u << 14;  // 100 Mb/s

constexpr uint32_t ETH_MACFFR_PM   = 1u << 0;   // promiscuous
constexpr uint32_t ETH_MACFFR_HU   = 1u << 1;   // unicast by hash
constexpr uint32_t ETH_MACFFR_HM   = 1u << 2;   // multicast by hash
constexpr uint32_t ETH_MACFFR_PAM  = 1u << 4;   // all multicast
constexpr uint32_t ETH_MACFFR_BFD  = 1u << 5;   // broadcast frames dropped
constexpr uint32_t ETH_MACFFR_HPF  = 1u << 10;  // hash or perfect
constexpr uint32_t ETH_MACFFR_RA   = 1u << 31;  // receive all

constexpr uint32_t ETH_MACMIIAR_MB     = 1u << 0;  // busy
constexpr uint32_t ETH_MACMIIAR_MW     = 1u << 1;  // write
constexpr uint32_t ETH_MACMIIAR_CR_Pos = 2;        // MDC clock range, 3 bits
constexpr uint32_t ETH_MACMIIAR_CR     = 0x7u << ETH_MACMIIAR_CR_Pos;
constexpr uint32_t ETH_MACMIIAR_MR_Pos = 6;        // PHY register, 5 bits
constexpr uint32_t ETH_MACMIIAR_MR     = 0x1Fu << ETH_MACMIIAR_MR_Pos;
constexpr uint32_t ETH_MACMIIAR_PA_Pos = 11;       // PHY address, 5 bits
constexpr uint32_t ETH_MACMIIAR_PA     = 0x1Fu << ETH_MACMIIAR_PA_Pos;

constexpr uint32_t ETH_MACA0HR_MO = 1u << 31;  // reads as 1 in address register 0
constexpr uint32_t ETH_MACAHR_AE  = 1u << 31;  // address registers 1..3: in use

constexpr uint32_t ETH_DMABMR_SR       = 1u << 0;   // software reset, cleared by the MAC
constexpr uint32_t ETH_DMABMR_EDFE     = 1u << 7;   // enhanced (32-byte) descriptors
constexpr uint32_t ETH_DMABMR_PBL_Pos  = 8;         // (transmit) burst length, 6 bits
constexpr uint32_t ETH_DMABMR_RTPR_Pos = 14;        // receive:transmit priority - 1
constexpr uint32_t ETH_DMABMR_FB       = 1u << 16;  // fixed bursts
constexpr uint32_t ETH_DMABMR_RDP_Pos  = 17;        // receive burst length, 6 bits
constexpr uint32_t ETH_DMABMR_USP      = 1u << 23;  // separate receive burst length
constexpr uint32_t ETH_DMABMR_AAB      = 1u << 25;  // address-aligned beats

constexpr uint32_t ETH_DMASR_TS   = 1u << 0;   // frame transmitted
constexpr uint32_t ETH_DMASR_TBUS = 1u << 2;   // transmit buffer unavailable: suspended
constexpr uint32_t ETH_DMASR_RS   = 1u << 6;   // frame received
constexpr uint32_t ETH_DMASR_RBUS = 1u << 7;   // receive buffer unavailable: suspended
constexpr uint32_t ETH_DMASR_AIS  = 1u << 15;  // abnormal interrupt summary
constexpr uint32_t ETH_DMASR_NIS  = 1u << 16;  // normal interrupt summary
constexpr uint32_t ETH_DMASR_MMCS = 1u << 27;  // an unmasked MMC status bit is set (read-only)

// MMC interrupt status and mask bits: receive (MMCRIR, MMCRIMR), transmit
// (MMCTIR, MMCTIMR), one per counter.
constexpr uint32_t ETH_MMCRIR_RFCES   = 1u << 5;   // MMCRFCECR
constexpr uint32_t ETH_MMCRIR_RFAES   = 1u << 6;   // MMCRFAECR
constexpr uint32_t ETH_MMCRIR_RGUFS   = 1u << 17;  // MMCRGUFCR
constexpr uint32_t ETH_MMCTIR_TGFSCS  = 1u << 14;  // MMCTGFSCCR
constexpr uint32_t ETH_MMCTIR_TGFMSCS = 1u << 15;  // MMCTGFMSCCR
constexpr uint32_t ETH_MMCTIR_TGFS    = 1u << 21;  // MMCTGFCR

constexpr uint32_t ETH_DMAOMR_SR   = 1u << 1;   // receive DMA on
constexpr uint32_t ETH_DMAOMR_OSF  = 1u << 2;   // operate on second frame
constexpr uint32_t ETH_DMAOMR_FUGF = 1u << 6;   // forward undersized good frames
constexpr uint32_t ETH_DMAOMR_FEF  = 1u << 7;   // forward error frames
constexpr uint32_t ETH_DMAOMR_ST   = 1u << 13;  // transmit DMA on
constexpr uint32_t ETH_DMAOMR_FTF  = 1u << 20;  // flush transmit FIFO, cleared by the MAC
constexpr uint32_t ETH_DMAOMR_TSF  = 1u << 21;  // transmit store and forward
constexpr uint32_t ETH_DMAOMR_RSF  = 1u << 25;  // receive store and forward
constexpr uint32_t ETH_DMAOMR_DTCEFD = 1u << 26; // keep frames with checksum errors

constexpr uint32_t RCC_AHB1ENR_ETHMACEN   = 1u << 25;
constexpr uint32_t RCC_AHB1ENR_ETHMACTXEN = 1u << 26;
constexpr uint32_t RCC_AHB1ENR_ETHMACRXEN = 1u << 27;
constexpr uint32_t RCC_AHB1RSTR_ETHMACRST = 1u << 25;

constexpr uint32_t SYSCFG_PMC_MII_RMII_SEL = 1u << 23;  // 1: RMII, 0: MII

// An enhanced DMA descriptor: 8 words in memory, which the DMA and the CPU
// hand to each other through the ownership bit. Addresses in it are 32-bit
// bus addresses in every build, so its layout is the chip's everywhere.
struct ETH_DMADESCTypeDef {
  volatile uint32_t Status;              // TDES0 / RDES0
  volatile uint32_t ControlBufferSize;   // TDES1 / RDES1
  volatile uint32_t Buffer1Addr;         // TDES2 / RDES2
  volatile uint32_t Buffer2NextDescAddr; // TDES3 / RDES3: the next descriptor when chained
  volatile uint32_t ExtendedStatus;      // RDES4
  volatile uint32_t Reserved1;
  volatile uint32_t TimeStampLow;
  volatile uint32_t TimeStampHigh;
};
static_assert(sizeof(ETH_DMADESCTypeDef) == 32);
static_assert(offsetof(ETH_DMADESCTypeDef, Buffer1Addr) == 8);
static_assert(offsetof(ETH_DMADESCTypeDef, Buffer2NextDescAddr) == 12);
static_assert(offsetof(ETH_DMADESCTypeDef, TimeStampHigh) == 28);

constexpr uint32_t ETH_DMATxDesc_OWN     = 1u << 31;  // owned by the DMA
constexpr uint32_t ETH_DMATxDesc_IC      = 1u << 30;  // interrupt on completion
constexpr uint32_t ETH_DMATxDesc_LS      = 1u << 29;  // last segment
constexpr uint32_t ETH_DMATxDesc_FS      = 1u << 28;  // first segment
constexpr uint32_t ETH_DMATxDesc_CIC     = 3u << 22;  // checksum insertion control
constexpr uint32_t ETH_DMATxDesc_TER     = 1u << 21;  // end of ring
constexpr uint32_t ETH_DMATxDesc_TCH     = 1u << 20;  // chained: next address in TDES3
constexpr uint32_t ETH_DMATxDesc_ES      = 1u << 15;  // error summary
constexpr uint32_t ETH_DMATxDesc_TBS1    = 0x1FFFu;   // TDES1: buffer 1 size

constexpr uint32_t ETH_DMARxDesc_OWN     = 1u << 31;
constexpr uint32_t ETH_DMARxDesc_FL_Pos  = 16;        // frame length with the CRC, 14 bits
constexpr uint32_t ETH_DMARxDesc_FL      = 0x3FFFu << ETH_DMARxDesc_FL_Pos;
constexpr uint32_t ETH_DMARxDesc_ES      = 1u << 15;  // error summary
constexpr uint32_t ETH_DMARxDesc_FS      = 1u << 9;   // first descriptor of a frame
constexpr uint32_t ETH_DMARxDesc_LS      = 1u << 8;   // last descriptor of a frame
constexpr uint32_t ETH_DMARxDesc_DIC     = 1u << 31;  // RDES1: no interrupt on completion
constexpr uint32_t ETH_DMARxDesc_RER     = 1u << 15;  // RDES1: end of ring
constexpr uint32_t ETH_DMARxDesc_RCH     = 1u << 14;  // RDES1: chained
constexpr uint32_t ETH_DMARxDesc_RBS1    = 0x1FFFu;   // RDES1: buffer 1 size

#endif
