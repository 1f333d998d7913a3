// The LCD's low-level link (guide in glcd_ll_st.h).
#include "glcd_ll_st.h"

#include "busy_delay.h"
#include "stm32f4xx.h"

namespace {

// Pins of the link.
GPIO_TypeDef* const CLK_PORT  = GPIOA;
constexpr uint16_t  CLK_PIN   = GPIO_Pin_5;
GPIO_TypeDef* const DOUT_PORT = GPIOC;
constexpr uint16_t  DOUT_PIN  = GPIO_Pin_3;
GPIO_TypeDef* const DIN_PORT  = GPIOB;
constexpr uint16_t  DIN_PIN   = GPIO_Pin_4;
GPIO_TypeDef* const CS_PORT   = GPIOD;
constexpr uint16_t  CS_PIN    = GPIO_Pin_6;
GPIO_TypeDef* const RST_PORT  = GPIOD;
constexpr uint16_t  RST_PIN   = GPIO_Pin_3;
GPIO_TypeDef* const BL_PORT   = GPIOB;
constexpr uint16_t  BL_PIN    = GPIO_Pin_0;
constexpr uint16_t  BL_PIN_SOURCE = 0;

constexpr uint32_t LINK_PORTS  = RCC_AHB1Periph_GPIOA | RCC_AHB1Periph_GPIOB | RCC_AHB1Periph_GPIOC |
                                 RCC_AHB1Periph_GPIOD;
constexpr uint32_t RESET_PORTS = RCC_AHB1Periph_GPIOB | RCC_AHB1Periph_GPIOD;

constexpr uint32_t BIT_WAIT   = 5;     // count-down around each clock edge
constexpr uint32_t UNIT_US    = 100;   // one delay unit
constexpr uint32_t READ_WORD  = 0xFFFF0u;  // shifted out while the controller answers

// Backlight PWM: 141 timer clocks a count, 256 counts a period.
constexpr uint16_t BL_PRESCALER = 140;
constexpr uint32_t BL_PERIOD    = 255;

uint32_t Width;  // bits a word: 8 or 9; 0 until GLCD_SPI_Init

void Level(GPIO_TypeDef* port, uint16_t pin, bool high) {
  if (high) {
    GPIO_SetBits(port, pin);
  } else {
    GPIO_ResetBits(port, pin);
  }
}

// Push-pull, no pull resistor, 50 MHz: the link's outputs and the
// backlight's alternate function.
void SetUp(GPIO_TypeDef* port, uint16_t pin, GPIOMode_TypeDef mode) {
  GPIO_InitTypeDef init = {};
  init.GPIO_Pin   = pin;
  init.GPIO_Mode  = mode;
  init.GPIO_OType = GPIO_OType_PP;
  init.GPIO_PuPd  = GPIO_PuPd_NOPULL;
  init.GPIO_Speed = GPIO_Speed_50MHz;
  GPIO_Init(port, &init);
}

void Output(GPIO_TypeDef* port, uint16_t pin) {
  SetUp(port, pin, GPIO_Mode_OUT);
}

// Clocks on and out of reset. The ports are only released, never put into
// reset: the console's pins on port C (and any set up before on the others)
// would lose their settings.
void PortsOn(uint32_t ports) {
  RCC_AHB1PeriphClockCmd(ports, ENABLE);
  RCC_AHB1PeriphResetCmd(ports, DISABLE);
}

}  // namespace

uint32_t GLCD_SPI_Init(uint32_t, uint32_t width) {
  PortsOn(LINK_PORTS);
  Output(CS_PORT, CS_PIN);
  Output(CLK_PORT, CLK_PIN);
  Output(DOUT_PORT, DOUT_PIN);
  GPIO_InitTypeDef in = {};
  in.GPIO_Pin  = DIN_PIN;
  in.GPIO_Mode = GPIO_Mode_IN;
  in.GPIO_PuPd = GPIO_PuPd_UP;
  GPIO_Init(DIN_PORT, &in);

  GLCD_SPI_ChipSelect(0);
  Level(CLK_PORT, CLK_PIN, true);
  GLCD_SPI_ChipSelect(0);
  return GLCD_SPI_SetWordWidth(width);
}

uint32_t GLCD_SPI_SetWordWidth(uint32_t width) {
  if (width != 8 && width != 9) {
    return 0;
  }
  Width = width;
  return 1;
}

void GLCD_SPI_ChipSelect(uint32_t select) {
  Level(CS_PORT, CS_PIN, select == 0);
}

uint32_t GLCD_SPI_TranserByte(uint32_t word) {
  uint32_t in = 0;
  for (uint32_t bit = Width; bit-- > 0;) {
    Level(CLK_PORT, CLK_PIN, false);
    Level(DOUT_PORT, DOUT_PIN, ((word >> bit) & 1u) != 0);
    GLCD_CountDown(BIT_WAIT);
    Level(CLK_PORT, CLK_PIN, true);
    in = in * 2 + GPIO_ReadInputDataBit(DIN_PORT, DIN_PIN);
    GLCD_CountDown(BIT_WAIT);
  }
  return in;
}

void GLCD_SPI_SendBlock(const uint8_t* data, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    GLCD_SPI_TranserByte(0x100u | data[i]);
  }
}

void GLCD_SPI_ReceiveBlock(uint8_t* data, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    data[i] = static_cast<uint8_t>(GLCD_SPI_TranserByte(READ_WORD));
  }
}

void GLCD_SetReset(uint32_t level) {
  Level(RST_PORT, RST_PIN, level != 0);
}

void GLCD_LLInit(void) {
  PortsOn(RESET_PORTS);
  Output(RST_PORT, RST_PIN);
  GLCD_SetReset(0);

  SetUp(BL_PORT, BL_PIN, GPIO_Mode_AF);
  GPIO_PinAFConfig(BL_PORT, BL_PIN_SOURCE, GPIO_AF_TIM3);

  // Nothing else uses TIM3: a reset pulse gives it a known state.
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM3, ENABLE);
  RCC_APB1PeriphResetCmd(RCC_APB1Periph_TIM3, ENABLE);
  RCC_APB1PeriphResetCmd(RCC_APB1Periph_TIM3, DISABLE);
  TIM_InternalClockConfig(TIM3);

  TIM_TimeBaseInitTypeDef base = {};
  base.TIM_Prescaler     = BL_PRESCALER;
  base.TIM_CounterMode   = TIM_CounterMode_Up;
  base.TIM_Period        = BL_PERIOD;
  base.TIM_ClockDivision = TIM_CKD_DIV1;
  TIM_TimeBaseInit(TIM3, &base);

  TIM_OCInitTypeDef pwm = {};
  pwm.TIM_OCMode      = TIM_OCMode_PWM1;
  pwm.TIM_OutputState = TIM_OutputState_Enable;
  pwm.TIM_OCPolarity  = TIM_OCPolarity_High;
  pwm.TIM_Pulse       = 0;
  TIM_OC3Init(TIM3, &pwm);

  TIM_ARRPreloadConfig(TIM3, ENABLE);
  TIM_Cmd(TIM3, ENABLE);
  TIM_SetCompare3(TIM3, 0);
}

void GLCD_Backlight(uint32_t level) {
  TIM_SetCompare3(TIM3, level);
}

void GLCD_CountDown(uint32_t count) {
  volatile uint32_t n = count;
  while (n != 0) {
    n = n - 1;
  }
}

void DelayResolution100us(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    BusyDelayUs(UNIT_US);
  }
}
