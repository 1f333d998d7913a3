// lwIP's network interface over the STM32F4x7 Ethernet MAC (ethernetif.cpp),
// the same for both boards and both kernel APIs.
#ifndef ETHERNETIF_H
#define ETHERNETIF_H

#include "lwip/err.h"
#include "lwip/netif.h"
#include "stm32f4xx_lib.h"

constexpr uint32_t ETH_RXBUFNB = 5;  // receive descriptors, one buffer each
constexpr uint32_t ETH_TXBUFNB = 5;  // transmit descriptors, one buffer each

// The rings and their buffers, on the boundaries the DMA needs.
alignas(ETH_DMA_ALIGNMENT) extern ETH_DMADESCTypeDef DMARxDscrTab[ETH_RXBUFNB], DMATxDscrTab[ETH_TXBUFNB];
alignas(ETH_DMA_ALIGNMENT) extern uint8_t Rx_Buff[ETH_RXBUFNB][ETH_MAX_PACKET_SIZE],
    Tx_Buff[ETH_TXBUFNB][ETH_MAX_PACKET_SIZE];

// netif_add's initialisation function: names the interface "KW", sets the
// rings up, starts the receive thread "Ethernet I/F" and the MAC. Once.
extern "C" err_t ethernetif_init(struct netif* netif);

// Entry 62 of G_OSisrTbl (Ethernet, IRQ 61).
extern "C" void ETH_IRQHandler(void);
// Entry 41 of G_OSisrTbl (EXTI lines 10..15, IRQ 40): the PHY's link line.
extern "C" void EXTI15_10_IRQHandler(void);

#endif
