// The STM32-P407's part of the Ethernet board set-up (the shared part:
// net/ports/STM32F4XX/eth_bsp.cpp): RMII pins on port G too, and reports on
// the LCD and the console.
#include <cstdio>

#include "LcdLine.h"
#include "stm32f4x7_eth_bsp.h"
#include "stm32f4xx_lib.h"

const uint32_t ETH_BOARD_GPIO_CLOCKS =
    RCC_AHB1Periph_GPIOA | RCC_AHB1Periph_GPIOB | RCC_AHB1Periph_GPIOC | RCC_AHB1Periph_GPIOG;

const ETH_PhyReport ETH_BOARD_PHY_REPORT = {16, 0x0002, 0x0004};

void ETH_BoardPins(void) {
  GPIO_InitTypeDef init = {GPIO_Pin_13 | GPIO_Pin_14, GPIO_Mode_AF, GPIO_Speed_50MHz, GPIO_OType_PP, GPIO_PuPd_NOPULL};
  GPIO_Init(GPIOG, &init);
  GPIO_PinAFConfig(GPIOG, 13, GPIO_AF_ETH);
  GPIO_PinAFConfig(GPIOG, 14, GPIO_AF_ETH);
}

void ETH_BoardInitFailed(void) {
  LCDline(63, "   Ethernet Init   ");
  LCDline(75, "      failed      ");
  puts("Ethernet Init failed");
}

void ETH_BoardLinkReport(bool unplugged) {
  LCDline(75, "  Network Cable is  ");
  LCDline(87, unplugged ? "     unplugged      " : "   now connected    ");
  printf(unplugged ? "Network Cable is unplugged\n" : "Network Cable now connected\n");
}
