// The peripheral library's SPI operations (guide in stm32f4xx_lib.h).
#include "stm32f4xx_bits.h"
#include "stm32f4xx_lib.h"

void SPI_Init(SPI_TypeDef* spi, const SPI_InitTypeDef* init) {
  // Everything but the enable and the CRC switch comes from the settings.
  constexpr uint32_t kept = SPI_CR1_SPE | SPI_CR1_CRCEN;
  spi->CR1 = (spi->CR1 & kept) | init->SPI_Direction | init->SPI_Mode | init->SPI_DataSize | init->SPI_CPOL |
             init->SPI_CPHA | init->SPI_NSS | init->SPI_BaudRatePrescaler | init->SPI_FirstBit;
  spi->I2SCFGR &= ~SPI_I2SCFGR_I2SMOD;
  spi->CRCPR = init->SPI_CRCPolynomial;
}

void SPI_Cmd(SPI_TypeDef* spi, FunctionalState state) {
  periph::SetOrClear(spi->CR1, SPI_CR1_SPE, state);
}
