// Peripheral library of the STM32F4: the operations the board modules and
// programs call on the clock controller, GPIO, EXTI, SYSCFG, USART and NVIC,
// with their set-up records and constants, under the names and with the
// meaning that STM32 programmers know from the chip vendor's standard
// peripheral library. Written over the register map; the host simulation runs
// the same code over its simulated registers.
//
// Like that library, the operations test no argument: callers pass valid
// peripherals, pins and values.
#ifndef STM32F4XX_LIB_H
#define STM32F4XX_LIB_H

#include <cstdint>

#include "stm32f4_regs.h"

enum FunctionalState { DISABLE = 0, ENABLE = 1 };
enum FlagStatus { RESET = 0, SET = 1 };
using ITStatus = FlagStatus;

// ---- Interrupt numbers (position in the NVIC) ------------------------------

enum IRQn_Type : uint8_t {
  EXTI0_IRQn     = 6,
  EXTI1_IRQn     = 7,
  EXTI2_IRQn     = 8,
  EXTI3_IRQn     = 9,
  EXTI4_IRQn     = 10,
  EXTI9_5_IRQn   = 23,
  TIM3_IRQn      = 29,
  USART3_IRQn    = 39,
  EXTI15_10_IRQn = 40,
  USART6_IRQn    = 71,
};

// ---- RCC: clock enables and peripheral resets --------------------------------

constexpr uint32_t RCC_AHB1Periph_GPIOA = 1u << 0;
constexpr uint32_t RCC_AHB1Periph_GPIOB = 1u << 1;
constexpr uint32_t RCC_AHB1Periph_GPIOC = 1u << 2;
constexpr uint32_t RCC_AHB1Periph_GPIOD = 1u << 3;
constexpr uint32_t RCC_AHB1Periph_GPIOE = 1u << 4;
constexpr uint32_t RCC_AHB1Periph_GPIOF = 1u << 5;
constexpr uint32_t RCC_AHB1Periph_GPIOG = 1u << 6;
constexpr uint32_t RCC_AHB1Periph_GPIOH = 1u << 7;
constexpr uint32_t RCC_AHB1Periph_GPIOI = 1u << 8;

constexpr uint32_t RCC_APB1Periph_TIM3   = 1u << 1;
constexpr uint32_t RCC_APB1Periph_USART3 = 1u << 18;
constexpr uint32_t RCC_APB1Periph_PWR    = RCC_APB1ENR_PWREN;

constexpr uint32_t RCC_APB2Periph_USART1 = 1u << 4;
constexpr uint32_t RCC_APB2Periph_USART6 = RCC_APB2ENR_USART6EN;
constexpr uint32_t RCC_APB2Periph_SYSCFG = 1u << 14;

// Bus clocks in Hz.
struct RCC_ClocksTypeDef {
  uint32_t SYSCLK_Frequency;
  uint32_t HCLK_Frequency;
  uint32_t PCLK1_Frequency;  // APB1
  uint32_t PCLK2_Frequency;  // APB2
};

void RCC_AHB1PeriphClockCmd(uint32_t periph, FunctionalState state);
void RCC_APB1PeriphClockCmd(uint32_t periph, FunctionalState state);
void RCC_APB2PeriphClockCmd(uint32_t periph, FunctionalState state);
// ENABLE holds the peripherals in reset, DISABLE releases them.
void RCC_AHB1PeriphResetCmd(uint32_t periph, FunctionalState state);
void RCC_APB1PeriphResetCmd(uint32_t periph, FunctionalState state);
void RCC_APB2PeriphResetCmd(uint32_t periph, FunctionalState state);
// The clocks as the clock controller is set now (core clock from
// SystemCoreClock, bus prescalers from RCC_CFGR).
void RCC_GetClocksFreq(RCC_ClocksTypeDef* clocks);

// ---- GPIO -------------------------------------------------------------------

constexpr uint16_t GPIO_Pin_0   = 0x0001;
constexpr uint16_t GPIO_Pin_1   = 0x0002;
constexpr uint16_t GPIO_Pin_2   = 0x0004;
constexpr uint16_t GPIO_Pin_3   = 0x0008;
constexpr uint16_t GPIO_Pin_4   = 0x0010;
constexpr uint16_t GPIO_Pin_5   = 0x0020;
constexpr uint16_t GPIO_Pin_6   = 0x0040;
constexpr uint16_t GPIO_Pin_7   = 0x0080;
constexpr uint16_t GPIO_Pin_8   = 0x0100;
constexpr uint16_t GPIO_Pin_9   = 0x0200;
constexpr uint16_t GPIO_Pin_10  = 0x0400;
constexpr uint16_t GPIO_Pin_11  = 0x0800;
constexpr uint16_t GPIO_Pin_12  = 0x1000;
constexpr uint16_t GPIO_Pin_13  = 0x2000;
constexpr uint16_t GPIO_Pin_14  = 0x4000;
constexpr uint16_t GPIO_Pin_15  = 0x8000;
constexpr uint16_t GPIO_Pin_All = 0xFFFF;

// Mode and pull values are the 2-bit fields of MODER and PUPDR.
enum GPIOMode_TypeDef {
  GPIO_Mode_IN  = GPIO_MODER_INPUT,
  GPIO_Mode_OUT = GPIO_MODER_OUTPUT,
  GPIO_Mode_AF  = GPIO_MODER_AF,
  GPIO_Mode_AN  = GPIO_MODER_ANALOG,
};
enum GPIOOType_TypeDef { GPIO_OType_PP = 0, GPIO_OType_OD = 1 };
enum GPIOSpeed_TypeDef { GPIO_Speed_2MHz = 0, GPIO_Speed_25MHz = 1, GPIO_Speed_50MHz = 2, GPIO_Speed_100MHz = 3 };
enum GPIOPuPd_TypeDef {
  GPIO_PuPd_NOPULL = GPIO_PUPDR_NONE,
  GPIO_PuPd_UP     = GPIO_PUPDR_UP,
  GPIO_PuPd_DOWN   = GPIO_PUPDR_DOWN,
};

// Pin set-up. Speed and output type apply to outputs and alternate
// functions only; an input leaves them as they were.
struct GPIO_InitTypeDef {
  uint32_t          GPIO_Pin;  // mask of the pins set up alike
  GPIOMode_TypeDef  GPIO_Mode;
  GPIOSpeed_TypeDef GPIO_Speed;
  GPIOOType_TypeDef GPIO_OType;
  GPIOPuPd_TypeDef  GPIO_PuPd;
};

// Alternate functions (GPIO_PinAFConfig).
constexpr uint8_t GPIO_AF_TIM3   = 2;
constexpr uint8_t GPIO_AF_USART3 = 7;
constexpr uint8_t GPIO_AF_USART6 = 8;

void    GPIO_Init(GPIO_TypeDef* port, const GPIO_InitTypeDef* init);
// Routes pin number pinSource (0..15) to alternate function af (0..15).
void    GPIO_PinAFConfig(GPIO_TypeDef* port, uint16_t pinSource, uint8_t af);
uint8_t GPIO_ReadInputDataBit(GPIO_TypeDef* port, uint16_t pin);   // 1 when the pin is high
uint8_t GPIO_ReadOutputDataBit(GPIO_TypeDef* port, uint16_t pin);  // 1 when driven high
void    GPIO_SetBits(GPIO_TypeDef* port, uint16_t pins);           // through BSRRL
void    GPIO_ResetBits(GPIO_TypeDef* port, uint16_t pins);         // through BSRRH
void    GPIO_ToggleBits(GPIO_TypeDef* port, uint16_t pins);        // ODR ^= pins

// ---- EXTI and its line multiplexer in SYSCFG ---------------------------------

constexpr uint32_t EXTI_Line0  = 1u << 0;
constexpr uint32_t EXTI_Line1  = 1u << 1;
constexpr uint32_t EXTI_Line2  = 1u << 2;
constexpr uint32_t EXTI_Line3  = 1u << 3;
constexpr uint32_t EXTI_Line4  = 1u << 4;
constexpr uint32_t EXTI_Line5  = 1u << 5;
constexpr uint32_t EXTI_Line6  = 1u << 6;
constexpr uint32_t EXTI_Line7  = 1u << 7;
constexpr uint32_t EXTI_Line8  = 1u << 8;
constexpr uint32_t EXTI_Line9  = 1u << 9;
constexpr uint32_t EXTI_Line10 = 1u << 10;
constexpr uint32_t EXTI_Line11 = 1u << 11;
constexpr uint32_t EXTI_Line12 = 1u << 12;
constexpr uint32_t EXTI_Line13 = 1u << 13;
constexpr uint32_t EXTI_Line14 = 1u << 14;
constexpr uint32_t EXTI_Line15 = 1u << 15;

enum EXTIMode_TypeDef { EXTI_Mode_Interrupt = 0, EXTI_Mode_Event = 1 };
enum EXTITrigger_TypeDef { EXTI_Trigger_Rising = 1, EXTI_Trigger_Falling = 2, EXTI_Trigger_Rising_Falling = 3 };

struct EXTI_InitTypeDef {
  uint32_t            EXTI_Line;  // mask of the lines set up alike
  EXTIMode_TypeDef    EXTI_Mode;
  EXTITrigger_TypeDef EXTI_Trigger;
  FunctionalState     EXTI_LineCmd;  // DISABLE masks the lines in the given mode
};

// Port numbers of the multiplexer (port A 0 .. port I 8) and pin numbers.
constexpr uint8_t EXTI_PortSourceGPIOA = 0;
constexpr uint8_t EXTI_PortSourceGPIOB = 1;
constexpr uint8_t EXTI_PortSourceGPIOC = 2;
constexpr uint8_t EXTI_PortSourceGPIOD = 3;
constexpr uint8_t EXTI_PortSourceGPIOE = 4;
constexpr uint8_t EXTI_PortSourceGPIOF = 5;
constexpr uint8_t EXTI_PortSourceGPIOG = 6;
constexpr uint8_t EXTI_PortSourceGPIOH = 7;
constexpr uint8_t EXTI_PortSourceGPIOI = 8;

void     EXTI_Init(const EXTI_InitTypeDef* init);
ITStatus EXTI_GetITStatus(uint32_t line);  // SET: pending and not masked
void     EXTI_ClearITPendingBit(uint32_t lines);
void     SYSCFG_EXTILineConfig(uint8_t portSource, uint8_t pinSource);

// ---- USART -------------------------------------------------------------------

// Settings: the bits they stand for in CR1 (word length, parity, mode), CR2
// (stop bits) and CR3 (flow control).
constexpr uint16_t USART_WordLength_8b = 0;
constexpr uint16_t USART_WordLength_9b = USART_CR1_M;
constexpr uint16_t USART_StopBits_1    = 0u << USART_CR2_STOP_Pos;
constexpr uint16_t USART_StopBits_0_5  = 1u << USART_CR2_STOP_Pos;
constexpr uint16_t USART_StopBits_2    = 2u << USART_CR2_STOP_Pos;
constexpr uint16_t USART_StopBits_1_5  = 3u << USART_CR2_STOP_Pos;
constexpr uint16_t USART_Parity_No     = 0;
constexpr uint16_t USART_Parity_Even   = USART_CR1_PCE;
constexpr uint16_t USART_Parity_Odd    = USART_CR1_PCE | USART_CR1_PS;
constexpr uint16_t USART_Mode_Rx       = USART_CR1_RE;
constexpr uint16_t USART_Mode_Tx       = USART_CR1_TE;
constexpr uint16_t USART_HardwareFlowControl_None    = 0;
constexpr uint16_t USART_HardwareFlowControl_RTS     = USART_CR3_RTSE;
constexpr uint16_t USART_HardwareFlowControl_CTS     = USART_CR3_CTSE;
constexpr uint16_t USART_HardwareFlowControl_RTS_CTS = USART_CR3_RTSE | USART_CR3_CTSE;

// Status flags: bits of the status register.
constexpr uint16_t USART_FLAG_ORE  = USART_SR_ORE;
constexpr uint16_t USART_FLAG_RXNE = USART_SR_RXNE;
constexpr uint16_t USART_FLAG_TC   = USART_SR_TC;
constexpr uint16_t USART_FLAG_TXE  = USART_SR_TXE;

struct USART_InitTypeDef {
  uint32_t USART_BaudRate;
  uint16_t USART_WordLength;
  uint16_t USART_StopBits;
  uint16_t USART_Parity;
  uint16_t USART_Mode;
  uint16_t USART_HardwareFlowControl;
};

// Frame format, direction, flow control and the baud rate (from the clock
// of the USART's bus, 16 times oversampling); leaves the USART as enabled or
// disabled as it was.
void       USART_Init(USART_TypeDef* usart, const USART_InitTypeDef* init);
void       USART_Cmd(USART_TypeDef* usart, FunctionalState state);
FlagStatus USART_GetFlagStatus(USART_TypeDef* usart, uint16_t flag);
void       USART_SendData(USART_TypeDef* usart, uint16_t data);
uint16_t   USART_ReceiveData(USART_TypeDef* usart);

// ---- NVIC ---------------------------------------------------------------------

struct NVIC_InitTypeDef {
  uint8_t         NVIC_IRQChannel;
  uint8_t         NVIC_IRQChannelPreemptionPriority;
  uint8_t         NVIC_IRQChannelSubPriority;
  FunctionalState NVIC_IRQChannelCmd;
};

// Priority (pre-emption and sub-priority split as the priority grouping in
// SCB_AIRCR says; at reset all four bits are pre-emption) and enable.
void NVIC_Init(const NVIC_InitTypeDef* init);


// ---- Core ---------------------------------------------------------------------

// Wait for an interrupt: the processor sleeps until one is pending (taken
// first if interrupts are enabled). In the host simulation the kernel thread
// waits, and in virtual time moves on to the next tick or device event.
#if defined(TOVRIN_SIM)
extern "C" void SIMwaitForInterrupt(void);
inline void __WFI(void) {
  SIMwaitForInterrupt();
}
#else
inline void __WFI(void) {
  __asm volatile("wfi" ::: "memory");
}
#endif

// ---- TIM: general-purpose timers (TIM2..TIM5) ----------------------------------

// Settings: the bits they stand for in CR1 and CCMR/CCER.
constexpr uint16_t TIM_CounterMode_Up   = 0;
constexpr uint16_t TIM_CounterMode_Down = TIM_CR1_DIR;
constexpr uint16_t TIM_CKD_DIV1         = 0;
constexpr uint16_t TIM_OCMode_PWM1      = TIM_CCMR_OCM_PWM1;
constexpr uint16_t TIM_OutputState_Disable = 0;
constexpr uint16_t TIM_OutputState_Enable  = TIM_CCER_CCE;
constexpr uint16_t TIM_OCPolarity_High  = 0;
constexpr uint16_t TIM_OCPolarity_Low   = TIM_CCER_CCP;

struct TIM_TimeBaseInitTypeDef {
  uint16_t TIM_Prescaler;          // counter clock = timer clock / (prescaler + 1)
  uint16_t TIM_CounterMode;
  uint32_t TIM_Period;             // auto-reload value: the period is TIM_Period + 1 counts
  uint16_t TIM_ClockDivision;
  uint8_t  TIM_RepetitionCounter;  // advanced timers only; ignored here
};

// Output compare channel settings. The complementary-output and idle-state
// fields of advanced timers are absent: TIM2..TIM5 have none.
struct TIM_OCInitTypeDef {
  uint16_t TIM_OCMode;
  uint16_t TIM_OutputState;
  uint32_t TIM_Pulse;              // compare value
  uint16_t TIM_OCPolarity;
};

// Counting direction, clock division, period and prescaler, then an update
// event so that the prescaler takes effect at once.
void TIM_TimeBaseInit(TIM_TypeDef* tim, const TIM_TimeBaseInitTypeDef* init);
// The counter counts the timer's own clock (slave mode off).
void TIM_InternalClockConfig(TIM_TypeDef* tim);
// Channel 3 as an output compare: its output off while mode, polarity and
// compare value are written, then as the settings say.
void TIM_OC3Init(TIM_TypeDef* tim, const TIM_OCInitTypeDef* init);
void TIM_ARRPreloadConfig(TIM_TypeDef* tim, FunctionalState state);
void TIM_Cmd(TIM_TypeDef* tim, FunctionalState state);
void TIM_SetCompare3(TIM_TypeDef* tim, uint32_t compare);

#endif
