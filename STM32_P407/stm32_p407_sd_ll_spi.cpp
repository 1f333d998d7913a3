// SD card slot of the STM32-P407 on SPI3 (guide in stm32_p407_sd_ll_spi.h).
#include "stm32_p407_sd_ll_spi.h"

#include "busy_delay.h"
#include "stm32f4xx.h"

namespace {

constexpr uint16_t SD_CS_PIN       = GPIO_Pin_2;  // PD2
constexpr uint16_t SD_SPI_PINS     = GPIO_Pin_10 | GPIO_Pin_11 | GPIO_Pin_12;
// Card detect: once PD2 stops driving, only the card's DAT3 pull-up (10 to
// 90 kOhm) moves the line, through the pin's, the socket's and the card's
// capacitance: five time constants of the weakest pull-up on 100 pF. The
// board has no pull-down, so with the slot empty the line keeps the level
// PD2 last drove.
constexpr uint32_t SD_DETECT_SETTLE_US = 50;

uint32_t Pclk1() {
  RCC_ClocksTypeDef clocks;
  RCC_GetClocksFreq(&clocks);
  return clocks.PCLK1_Frequency;
}

// Push-pull at 50 MHz where the pins drive.
void PinsSetUp(GPIO_TypeDef* port, uint16_t pins, GPIOMode_TypeDef mode, GPIOPuPd_TypeDef pull) {
  GPIO_InitTypeDef init = {};
  init.GPIO_Pin   = pins;
  init.GPIO_Mode  = mode;
  init.GPIO_OType = GPIO_OType_PP;
  init.GPIO_PuPd  = pull;
  init.GPIO_Speed = GPIO_Speed_50MHz;
  GPIO_Init(port, &init);
}

void CsPinMode(GPIOMode_TypeDef mode) {
  PinsSetUp(GPIOD, SD_CS_PIN, mode, GPIO_PuPd_NOPULL);
}

}  // namespace

void SdInit(void) {
  RCC_AHB1PeriphClockCmd(RCC_AHB1Periph_GPIOC | RCC_AHB1Periph_GPIOD, ENABLE);
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_SPI3, ENABLE);

  for (uint16_t source = 10; source <= 12; ++source) {
    GPIO_PinAFConfig(GPIOC, source, GPIO_AF_SPI3);
  }
  CsPinMode(GPIO_Mode_OUT);
  PinsSetUp(GPIOC, SD_SPI_PINS, GPIO_Mode_AF, GPIO_PuPd_UP);

  SPI_InitTypeDef spi = {};
  spi.SPI_Direction         = SPI_Direction_2Lines_FullDuplex;
  spi.SPI_Mode              = SPI_Mode_Master;
  spi.SPI_DataSize          = SPI_DataSize_8b;
  spi.SPI_CPOL              = SPI_CPOL_Low;
  spi.SPI_CPHA              = SPI_CPHA_1Edge;
  spi.SPI_NSS               = SPI_NSS_Soft;
  spi.SPI_BaudRatePrescaler = SPI_BaudRatePrescaler_256;
  spi.SPI_FirstBit          = SPI_FirstBit_MSB;
  spi.SPI_CRCPolynomial     = 7;
  SPI_Init(SPI3, &spi);
  SdSetClockFreq(SD_INIT_RATE);
  SPI_Cmd(SPI3, ENABLE);
}

uint32_t SdSetClockFreq(uint32_t f) {
  uint32_t pclk = Pclk1();
  for (uint32_t i = 0; i < 8; ++i) {
    // 64 bits: f x 256 passes 32 bits for requests above 16.7 MHz.
    if (pclk < (uint64_t{f} << (i + 1))) {
      SPI3->CR1 = (SPI3->CR1 & ~SPI_CR1_BR) | (i << SPI_CR1_BR_Pos);
      return pclk >> (i + 1);
    }
  }
  return SD_RATE_NONE;
}

uint32_t SdGetClockFreq(void) {
  return Pclk1() >> (((SPI3->CR1 & SPI_CR1_BR) >> SPI_CR1_BR_Pos) + 1);
}

void SdChipSelect(uint32_t select) {
  if (select != 0) {
    GPIO_ResetBits(GPIOD, SD_CS_PIN);
  } else {
    GPIO_SetBits(GPIOD, SD_CS_PIN);
  }
}

uint32_t SdPresent(void) {
  // Low before the release (a transfer leaves it high), so that only a
  // card's pull-up can raise it; the output stays low afterwards.
  GPIO_ResetBits(GPIOD, SD_CS_PIN);
  CsPinMode(GPIO_Mode_IN);
  BusyDelayUs(SD_DETECT_SETTLE_US);
  uint32_t level = GPIO_ReadInputDataBit(GPIOD, SD_CS_PIN);
  CsPinMode(GPIO_Mode_OUT);
  return level;
}

uint32_t SdWriteProtect(void) {
  return 0;
}

void SdPowerOn(void) {
  SdDly_1ms(1);
}

void SdPowerOff(void) {
  SdDly_1ms(1);
}

uint8_t SdTranserByte(uint8_t data) {
  SPI3->DR = data;
  while ((SPI3->SR & SPI_SR_RXNE) == 0) {
  }
  return static_cast<uint8_t>(SPI3->DR);
}

void SdSendBlock(const uint8_t* buffer, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    SdTranserByte(buffer[i]);
  }
}

void SdReceiveBlock(uint8_t* buffer, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    buffer[i] = SdTranserByte(0xFF);
  }
}

void SdDly_1ms(uint32_t n) {
  for (uint32_t ms = 0; ms < n; ++ms) {
    BusyDelayUs(1000);
  }
}
