// Peripheral library of the STM32F4: the operations the board modules and
// programs call on the clock controller, GPIO, EXTI, SYSCFG, USART, NVIC,
// the timers, SPI, the RTC and the Ethernet MAC, with their set-up records
// and constants, under the names and with the meaning that STM32 programmers
// know from the chip vendor's standard peripheral library. Written over the
// register map; the host simulation runs the same code over its simulated
// registers.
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

// ---- Storage: SPI, the real-time clock, the backup domain, interrupt grouping

enum ErrorStatus { ERROR = 0, SUCCESS = 1 };

constexpr IRQn_Type SDIO_IRQn         = static_cast<IRQn_Type>(49);
constexpr IRQn_Type DMA2_Stream3_IRQn = static_cast<IRQn_Type>(59);

constexpr uint32_t RCC_APB1Periph_SPI2 = RCC_APB1ENR_SPI2EN;
constexpr uint32_t RCC_APB1Periph_SPI3 = RCC_APB1ENR_SPI3EN;
constexpr uint32_t RCC_APB2Periph_SPI1 = RCC_APB2ENR_SPI1EN;

constexpr uint8_t GPIO_AF_SPI3 = 6;

// Clock flags: the register in bits 7-5 (1 CR, 2 BDCR, 3 CSR), the bit
// number in bits 4-0.
constexpr uint8_t RCC_FLAG_HSIRDY = 0x21;
constexpr uint8_t RCC_FLAG_HSERDY = 0x31;
constexpr uint8_t RCC_FLAG_PLLRDY = 0x39;
constexpr uint8_t RCC_FLAG_LSERDY = 0x41;
constexpr uint8_t RCC_FLAG_LSIRDY = 0x61;

// RTC clock sources: the RTCSEL field of BDCR in place.
constexpr uint32_t RCC_RTCCLKSource_LSE = 1u << RCC_BDCR_RTCSEL_Pos;
constexpr uint32_t RCC_RTCCLKSource_LSI = 2u << RCC_BDCR_RTCSEL_Pos;

void       RCC_LSICmd(FunctionalState state);  // the 32 kHz internal oscillator
FlagStatus RCC_GetFlagStatus(uint8_t flag);
// Selects the RTC clock; the backup domain must be writable (PWR) and the
// choice holds until the domain is reset.
void       RCC_RTCCLKConfig(uint32_t source);
void       RCC_RTCCLKCmd(FunctionalState state);
// Write access to the backup domain (RCC_BDCR, the RTC); PWR's clock must run.
void       PWR_BackupAccessCmd(FunctionalState state);

// SPI settings: the CR1 bits they stand for.
constexpr uint16_t SPI_Direction_2Lines_FullDuplex = 0;
constexpr uint16_t SPI_Direction_2Lines_RxOnly     = SPI_CR1_RXONLY;
constexpr uint16_t SPI_Direction_1Line_Rx          = SPI_CR1_BIDIMODE;
constexpr uint16_t SPI_Direction_1Line_Tx          = SPI_CR1_BIDIMODE | SPI_CR1_BIDIOE;
constexpr uint16_t SPI_Mode_Master   = SPI_CR1_MSTR | SPI_CR1_SSI;
constexpr uint16_t SPI_Mode_Slave    = 0;
constexpr uint16_t SPI_DataSize_8b   = 0;
constexpr uint16_t SPI_DataSize_16b  = SPI_CR1_DFF;
constexpr uint16_t SPI_CPOL_Low      = 0;
constexpr uint16_t SPI_CPOL_High     = SPI_CR1_CPOL;
constexpr uint16_t SPI_CPHA_1Edge    = 0;
constexpr uint16_t SPI_CPHA_2Edge    = SPI_CR1_CPHA;
constexpr uint16_t SPI_NSS_Soft      = SPI_CR1_SSM;
constexpr uint16_t SPI_NSS_Hard      = 0;
constexpr uint16_t SPI_FirstBit_MSB  = 0;
constexpr uint16_t SPI_FirstBit_LSB  = SPI_CR1_LSBFIRST;
// Divider of the bus clock: 2^(n + 1) for code n in the BR field.
constexpr uint16_t SPI_BaudRatePrescaler_2   = 0u << SPI_CR1_BR_Pos;
constexpr uint16_t SPI_BaudRatePrescaler_4   = 1u << SPI_CR1_BR_Pos;
constexpr uint16_t SPI_BaudRatePrescaler_8   = 2u << SPI_CR1_BR_Pos;
constexpr uint16_t SPI_BaudRatePrescaler_16  = 3u << SPI_CR1_BR_Pos;
constexpr uint16_t SPI_BaudRatePrescaler_32  = 4u << SPI_CR1_BR_Pos;
constexpr uint16_t SPI_BaudRatePrescaler_64  = 5u << SPI_CR1_BR_Pos;
constexpr uint16_t SPI_BaudRatePrescaler_128 = 6u << SPI_CR1_BR_Pos;
constexpr uint16_t SPI_BaudRatePrescaler_256 = 7u << SPI_CR1_BR_Pos;

struct SPI_InitTypeDef {
  uint16_t SPI_Direction;
  uint16_t SPI_Mode;
  uint16_t SPI_DataSize;
  uint16_t SPI_CPOL;
  uint16_t SPI_CPHA;
  uint16_t SPI_NSS;
  uint16_t SPI_BaudRatePrescaler;
  uint16_t SPI_FirstBit;
  uint16_t SPI_CRCPolynomial;
};

// Frame format, role, clock and CRC polynomial; SPI mode rather than I2S.
// Leaves the port enabled or disabled as it was, and CRC calculation as set.
void SPI_Init(SPI_TypeDef* spi, const SPI_InitTypeDef* init);
void SPI_Cmd(SPI_TypeDef* spi, FunctionalState state);

// Real-time clock. Values are plain numbers (RTC_Format_BIN) or BCD as the
// registers hold them (RTC_Format_BCD). Year 0..99 counts from 2000; weekday
// 1 (Monday) .. 7; RTC_H12 is RTC_H12_PM for afternoon hours of the 12-hour
// format, else RTC_H12_AM. The operations that wait for the clock give up
// after a bounded poll and report ERROR.
constexpr uint32_t RTC_Format_BIN     = 0;
constexpr uint32_t RTC_Format_BCD     = 1;
constexpr uint32_t RTC_HourFormat_24  = 0;
constexpr uint32_t RTC_HourFormat_12  = RTC_CR_FMT;
constexpr uint8_t  RTC_H12_AM         = 0x00;
constexpr uint8_t  RTC_H12_PM         = 0x40;
constexpr uint32_t RTC_Alarm_A        = RTC_CR_ALRAE;
constexpr uint32_t RTC_Alarm_B        = RTC_CR_ALRBE;

struct RTC_InitTypeDef {
  uint32_t RTC_HourFormat;
  uint32_t RTC_AsynchPrediv;  // 0..127: RTC clock / (n + 1) to the sub-second counter
  uint32_t RTC_SynchPrediv;   // 0..32767: that / (n + 1) gives the 1 Hz calendar clock
};

struct RTC_TimeTypeDef {
  uint8_t RTC_Hours;
  uint8_t RTC_Minutes;
  uint8_t RTC_Seconds;
  uint8_t RTC_H12;
};

struct RTC_DateTypeDef {
  uint8_t RTC_WeekDay;
  uint8_t RTC_Month;
  uint8_t RTC_Date;
  uint8_t RTC_Year;
};

// Hour format and prescalers, through initialisation mode.
ErrorStatus RTC_Init(const RTC_InitTypeDef* init);
// Waits until the shadow registers hold the calendar as it runs now.
ErrorStatus RTC_WaitForSynchro(void);
ErrorStatus RTC_SetTime(uint32_t format, const RTC_TimeTypeDef* time);
void        RTC_GetTime(uint32_t format, RTC_TimeTypeDef* time);
ErrorStatus RTC_SetDate(uint32_t format, const RTC_DateTypeDef* date);
void        RTC_GetDate(uint32_t format, RTC_DateTypeDef* date);
// Enables or disables an alarm; disabling waits until the alarm may be written.
ErrorStatus RTC_AlarmCmd(uint32_t alarm, FunctionalState state);

// Priority grouping (SCB_AIRCR PRIGROUP): group n leaves n bits of the four
// implemented ones to pre-emption priority, the rest to sub-priority. It
// holds for every interrupt set up afterwards.
constexpr uint32_t NVIC_PriorityGroup_0 = 7u << SCB_AIRCR_PRIGROUP_Pos;
constexpr uint32_t NVIC_PriorityGroup_1 = 6u << SCB_AIRCR_PRIGROUP_Pos;
constexpr uint32_t NVIC_PriorityGroup_2 = 5u << SCB_AIRCR_PRIGROUP_Pos;
constexpr uint32_t NVIC_PriorityGroup_3 = 4u << SCB_AIRCR_PRIGROUP_Pos;
constexpr uint32_t NVIC_PriorityGroup_4 = 3u << SCB_AIRCR_PRIGROUP_Pos;
void NVIC_PriorityGroupConfig(uint32_t group);

// ---- SDIO and DMA2 (the interrupt numbers are with the storage block) ----------

constexpr uint32_t RCC_AHB1Periph_DMA2 = RCC_AHB1ENR_DMA2EN;
constexpr uint32_t RCC_APB2Periph_SDIO = RCC_APB2ENR_SDIOEN;

constexpr uint8_t GPIO_AF_SDIO = 12;

// ---- Ethernet MAC and DMA (stm32f4xx_eth.cpp) ------------------------------------
// The operations of the chip vendor's STM32F4x7 Ethernet driver that the
// network programs call: MAC and DMA set-up with the PHY brought up through
// its management interface, descriptor rings of chained enhanced
// descriptors, one received frame at a time, one transmit buffer per frame.
// The driver walks its rings by position in the tables it was given, so the
// CPU side never turns a bus address back into a pointer.

constexpr IRQn_Type ETH_IRQn = static_cast<IRQn_Type>(61);
constexpr uint8_t   GPIO_AF_ETH = 11;
constexpr uint32_t  RCC_AHB1Periph_ETH_MAC    = RCC_AHB1ENR_ETHMACEN;
constexpr uint32_t  RCC_AHB1Periph_ETH_MAC_Tx = RCC_AHB1ENR_ETHMACTXEN;
constexpr uint32_t  RCC_AHB1Periph_ETH_MAC_Rx = RCC_AHB1ENR_ETHMACRXEN;

constexpr uint32_t ETH_MediaInterface_MII  = 0;
constexpr uint32_t ETH_MediaInterface_RMII = 1;
void SYSCFG_ETH_MediaInterfaceConfig(uint32_t mediaInterface);

constexpr int      ETH_MAX_PACKET_SIZE = 1524; // bytes of each DMA buffer
// Alignment of the DMA's descriptors and buffers: it ignores the low two
// bits of a descriptor's address, and writes a received frame in whole words
// from its buffer's word boundary (over the bytes before an unaligned one).
constexpr uint32_t ETH_DMA_ALIGNMENT = 4;
constexpr uint32_t ETH_SUCCESS = 1;
constexpr uint32_t ETH_ERROR   = 0;

// Settings of ETH_Init, each the register bits it stands for (ETH_StructInit
// gives the defaults: autonegotiation, 100 Mb/s full duplex, perfect
// filtering with broadcasts, no offload, store and forward both ways).
struct ETH_InitTypeDef {
  uint32_t ETH_AutoNegotiation;         // ENABLE: the PHY negotiates speed and duplex
  uint32_t ETH_Speed;                   // ETH_MACCR_FES or 0 (without autonegotiation)
  uint32_t ETH_Mode;                    // ETH_MACCR_DM or 0 (without autonegotiation)
  uint32_t ETH_LoopbackMode;            // ETH_MACCR_LM or 0
  uint32_t ETH_RetryTransmission;       // ETH_MACCR_RD (0x200): no retry, or 0
  uint32_t ETH_AutomaticPadCRCStrip;    // ETH_MACCR_APCS or 0
  uint32_t ETH_ChecksumOffload;         // ETH_MACCR_IPCO (0x400) or 0
  uint32_t ETH_ReceiveAll;              // ETH_MACFFR_RA or 0
  uint32_t ETH_BroadcastFramesReception; // 0: received, ETH_MACFFR_BFD: dropped
  uint32_t ETH_PromiscuousMode;         // ETH_MACFFR_PM or 0
  uint32_t ETH_MulticastFramesFilter;   // 0 perfect, ETH_MACFFR_HM, ETH_MACFFR_PAM
  uint32_t ETH_UnicastFramesFilter;     // 0 perfect, ETH_MACFFR_HU
  uint32_t ETH_DropTCPIPChecksumErrorFrame; // 0: dropped, ETH_DMAOMR_DTCEFD: kept
  uint32_t ETH_ReceiveStoreForward;     // ETH_DMAOMR_RSF or 0
  uint32_t ETH_TransmitStoreForward;    // ETH_DMAOMR_TSF (0x200000) or 0
  uint32_t ETH_ForwardErrorFrames;      // ETH_DMAOMR_FEF or 0
  uint32_t ETH_ForwardUndersizedGoodFrames; // ETH_DMAOMR_FUGF or 0
  uint32_t ETH_SecondFrameOperate;      // ETH_DMAOMR_OSF (4) or 0
  uint32_t ETH_AddressAlignedBeats;     // ETH_DMABMR_AAB or 0
  uint32_t ETH_FixedBurst;              // ETH_DMABMR_FB (0x10000) or 0
  uint32_t ETH_RxDMABurstLength;        // beats << ETH_DMABMR_RDP_Pos (32 beats: 0x400000)
  uint32_t ETH_TxDMABurstLength;        // beats << ETH_DMABMR_PBL_Pos (32 beats: 0x2000)
  uint32_t ETH_DMAArbitration;          // (ratio - 1) << ETH_DMABMR_RTPR_Pos (2:1: 0x4000)
};

// The frame ETH_Get_Received_Frame_interrupt found.
struct FrameTypeDef {
  uint32_t            length;     // bytes without the CRC
  uint8_t*            buffer;     // its first byte, in the first descriptor's buffer
  ETH_DMADESCTypeDef* descriptor; // its last descriptor; NULL: no complete frame
};

// The descriptors of the frame being received.
struct ETH_DMA_Rx_Frame_infos {
  ETH_DMADESCTypeDef* FS_Rx_Desc; // first segment
  ETH_DMADESCTypeDef* LS_Rx_Desc; // last segment
  uint32_t            Seg_Count;  // descriptors in the frame
};

extern ETH_DMADESCTypeDef*     DMATxDescToSet;     // the transmit descriptor to fill next
extern ETH_DMADESCTypeDef*     DMARxDescToGet;     // where the next receive scan starts
extern ETH_DMA_Rx_Frame_infos* DMA_RX_FRAME_infos; // the frame being received

constexpr uint32_t ETH_MAC_Address0 = 0x00; // MAC address registers, as offsets
constexpr uint32_t ETH_MAC_Address1 = 0x08;
constexpr uint32_t ETH_MAC_Address2 = 0x10;
constexpr uint32_t ETH_MAC_Address3 = 0x18;

constexpr uint32_t ETH_DMA_FLAG_R   = ETH_DMASR_RS;  // DMA status flags and interrupts
constexpr uint32_t ETH_DMA_FLAG_NIS = ETH_DMASR_NIS;
constexpr uint32_t ETH_DMA_IT_R     = ETH_DMASR_RS;
constexpr uint32_t ETH_DMA_IT_NIS   = ETH_DMASR_NIS;

// Checksum insertion modes of a transmit descriptor (its CIC field).
constexpr uint32_t ETH_DMATxDesc_ChecksumIPV4Header     = 1u << 22;          // 0x400000
constexpr uint32_t ETH_DMATxDesc_ChecksumTCPUDPICMPFull = ETH_DMATxDesc_CIC; // 0xC00000

// Where the board's PHY reports the speed and duplex it negotiated; each
// board's Ethernet module defines it.
struct ETH_PhyReport {
  uint16_t Reg;        // the PHY's status register of the negotiation's result
  uint16_t Speed10;    // set: 10 Mb/s
  uint16_t FullDuplex; // set: full duplex
};
extern const ETH_PhyReport ETH_BOARD_PHY_REPORT;

void     ETH_DeInit(void);
void     ETH_SoftwareReset(void);
FlagStatus ETH_GetSoftwareResetStatus(void); // SET while the reset runs
void     ETH_StructInit(ETH_InitTypeDef* init);
// Brings the PHY at phyAddress up (reset, link, autonegotiation within
// bounded polls; speed and duplex from the board's PHY status register) and
// programs MAC and DMA; ETH_SUCCESS, or ETH_ERROR when the PHY does not
// answer or the link or the negotiation does not come.
uint32_t ETH_Init(const ETH_InitTypeDef* init, uint16_t phyAddress);
void     ETH_Start(void);
void     ETH_MACAddressConfig(uint32_t macAddr, const uint8_t* addr);
void     ETH_DMAITConfig(uint32_t it, FunctionalState state);
FlagStatus ETH_GetDMAFlagStatus(uint32_t flag);
void     ETH_DMAClearITPendingBit(uint32_t it);
// PHY management; a read that gets no answer gives 0, a write ETH_ERROR.
uint16_t ETH_ReadPHYRegister(uint16_t phyAddress, uint16_t phyReg);
uint32_t ETH_WritePHYRegister(uint16_t phyAddress, uint16_t phyReg, uint16_t value);

// Rings of count chained descriptors with count buffers of
// ETH_MAX_PACKET_SIZE bytes back to back; the receive ones owned by the DMA.
void ETH_DMATxDescChainInit(ETH_DMADESCTypeDef* table, uint8_t* buffers, uint32_t count);
void ETH_DMARxDescChainInit(ETH_DMADESCTypeDef* table, uint8_t* buffers, uint32_t count);
void ETH_DMARxDescReceiveITConfig(ETH_DMADESCTypeDef* desc, FunctionalState state);
void ETH_DMATxDescChecksumInsertionConfig(ETH_DMADESCTypeDef* desc, uint32_t mode);
// Scans the receive ring from DMARxDescToGet, at most once round, for the
// descriptors of one complete frame; leaves them owned by the CPU.
FrameTypeDef ETH_Get_Received_Frame_interrupt(void);
// The buffer of a descriptor of the ring (where a frame's bytes are).
uint8_t* ETH_DescBuffer(const ETH_DMADESCTypeDef* desc);
// The next descriptor of the same ring.
ETH_DMADESCTypeDef* ETH_DescNext(const ETH_DMADESCTypeDef* desc);
// Hands DMATxDescToSet, filled with length bytes, to the DMA as one frame
// and moves on; ETH_ERROR (nothing handed) when it is still the DMA's or
// the length does not fit its buffer.
uint32_t ETH_Prepare_Transmit_Descriptors(uint16_t length);

#endif
