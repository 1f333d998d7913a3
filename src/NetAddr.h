// The board's IPv4 address: a fixed default, or a lease from DHCP with a
// fall-back to the default when no server answers; the MAC address; and the
// one Ethernet interface (NetAddr.cpp).
#ifndef NET_ADDR_H
#define NET_ADDR_H

#include <stdint.h>

#include "WebServer.h"  // EVT_NET_READY, G_TaskMainID
#include "lwip/ip4_addr.h"

extern ip4_addr_t G_IPnetDefIP;  // 192.168.1.10
extern ip4_addr_t G_IPnetDefNM;  // 255.255.255.0
extern ip4_addr_t G_IPnetDefGW;  // 192.168.1.1
extern uint32_t   G_IPnetStatic; // non-zero: the default address; 0: DHCP

// 02:00:00:00:00:00 into mac[0..5].
void GetMACaddr(uint8_t* mac);
// Defaults set, G_IPnetStatic cleared, defaults printed.
void NetAddr_Init(void);
// Reports the static address when chosen; starts lwIP and raises the
// interface (after ETH_BSP_Config).
void LwIP_Init(void);
// The DHCP task's body ("DHCP Client" / LwIP_DHCP_task); never returns.
#if defined(OS_CMSIS_RTOS)
void LwIP_DHCP_task(void const* argument);
#else
void LwIP_DHCP_task(int argument);
#endif
// The dotted form of addr into text.
void PrtAddr(char* text, const ip4_addr_t* addr);

#endif
