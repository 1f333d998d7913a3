// The Ethernet board set-up (eth_bsp.cpp) and what each board adds to it
// (STM32_P407/stm32f4x7_eth_bsp.cpp, STM32F4_DISC/stm32f4x7_eth_bsp.cpp):
// RMII pins, the Ethernet interrupt in the NVIC, MAC, DMA and PHY through the
// Ethernet driver, and the PHY's link-change handler.
#ifndef STM32F4X7_ETH_BSP_H
#define STM32F4X7_ETH_BSP_H

#include <stdint.h>

extern uint32_t EthInitStatus;  // ETH_Init's result, 0 (failed) too when the MAC's reset did not end
extern uint8_t  EthLinkStatus;  // 0 connected, else unplugged (as last reported)

// Pins, NVIC, MAC, DMA and PHY; returns with all of them ready, else shows
// "Ethernet Init failed" the board's way and stops there. Once, from the
// start-up task, before LwIP_Init.
void ETH_BSP_Config(void);

// A link change reported by the PHY at phyAddress (register 18 bit 13):
// flips EthLinkStatus and reports the cable's state.
void Eth_Link_ITHandler(uint16_t phyAddress);

// ---- What each board source gives --------------------------------------------------

// Its RMII pins beyond ports A, B and C (and their clocks).
void ETH_BoardPins(void);
// AHB1 clocks of the GPIO ports of its RMII pins.
extern const uint32_t ETH_BOARD_GPIO_CLOCKS;
// Reports that ETH_Init failed (the program then stops).
void ETH_BoardInitFailed(void);
// Reports the cable's state (unplugged or now connected).
void ETH_BoardLinkReport(bool unplugged);

#endif
