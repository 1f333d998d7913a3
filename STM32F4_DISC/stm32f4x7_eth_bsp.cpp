// The STM32F4-Discovery's part of the Ethernet board set-up (the shared
// part: net/ports/STM32F4XX/eth_bsp.cpp): ports A, B and C only, and
// reports on the LCD text module; its failure goes to the LCD alone.
#include <cstdio>

#include "stm32f4_discovery_lcd.h"
#include "stm32f4x7_eth_bsp.h"
#include "stm32f4xx_lib.h"

const uint32_t ETH_BOARD_GPIO_CLOCKS = RCC_AHB1Periph_GPIOA | RCC_AHB1Periph_GPIOB | RCC_AHB1Periph_GPIOC;

const ETH_PhyReport ETH_BOARD_PHY_REPORT = {31, 0x0004, 0x0010};

void ETH_BoardPins(void) {}

void ETH_BoardInitFailed(void) {
  LCD_SetTextColor(LCD_COLOR_RED);
  LCD_DisplayStringLine(LCD_LINE(5), "   Ethernet Init   ");
  LCD_DisplayStringLine(LCD_LINE(6), "      failed      ");
}

void ETH_BoardLinkReport(bool unplugged) {
  LCD_DisplayStringLine(LCD_LINE(6), "  Network Cable is  ");
  LCD_DisplayStringLine(LCD_LINE(7), unplugged ? "     unplugged      " : "   now connected    ");
  printf(unplugged ? "Network Cable is unplugged\n" : "Network Cable now connected\n");
}
