// Address set-up and the DHCP task (NetAddr.h), for both kernel APIs; the
// STM32-P407 builds also show the address on the LCD.
//
// lwIP wants its interface and DHCP calls made in its own thread: the
// start-up task and the DHCP task make them through the netif API, which runs
// each there and waits for it. Adding the interface starts the MAC, and
// raising it announces the address, so neither may race the stack thread,
// which exists from tcpip_init on. A DHCP client that cannot start (no memory
// for its record) is reported like a timeout: the default address is set at
// once.
#include "NetAddr.h"

#include <cstdio>
#include <cstring>

#include "Tovrin.h"
#include "board.h"
#include "ethernetif.h"
#include "lwip/dhcp.h"
#include "lwip/netifapi.h"
#include "lwip/tcpip.h"
#if defined(OS_CMSIS_RTOS)
#include "cmsis_os.h"
#endif
#if defined(STM32_P407)
#include "LcdLine.h"
#endif

ip4_addr_t G_IPnetDefIP;
ip4_addr_t G_IPnetDefNM;
ip4_addr_t G_IPnetDefGW;
uint32_t   G_IPnetStatic;

namespace {

netif g_NetIF;

constexpr int     NET_LED       = 0;  // LED 0: blinks while waiting, on when ready
constexpr int     TEXT_SIZE     = 32;
constexpr int     TEXT_INDENT   = 3;
constexpr uint8_t DHCP_MAX_TRIES = 10;  // more attempts than this: fall back
constexpr char    WAITING[]     = "Waiting for DHCP server\r";
constexpr char    BLANK[]       = "                       \r";

#if defined(STM32_P407)
constexpr uint32_t LCD_Y_HEAD = 87, LCD_Y_ADDR = 99;
#endif

void printLock() {
#if defined(OS_CMSIS_RTOS)
  osMutexWait(G_OSmutex, osWaitForever);
#else
  Tovrin(OPER_MTX_LOCK, G_OSmutex, -1);
#endif
}

void printUnlock() {
#if defined(OS_CMSIS_RTOS)
  osMutexRelease(G_OSmutex);
#else
  Tovrin(OPER_MTX_UNLOCK, G_OSmutex, 0);
#endif
}

void netReady() {
#if defined(OS_CMSIS_RTOS)
  osSignalSet(G_TaskMainID, EVT_NET_READY);
#else
  Tovrin(OPER_EVT_SET, TSKgetID("A&E"), EVT_NET_READY);
#endif
}

void sleep250ms() {
#if defined(OS_CMSIS_RTOS)
  osDelay(250);
#else
  Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, 50);  // 50 ticks of 5 ms
#endif
}

void showWaiting(bool shown) {
  fputs(shown ? WAITING : BLANK, stdout);
#if defined(STM32_P407)
  LCDline(LCD_Y_HEAD, LCD_BLANK);
  if (shown) LCDline(LCD_Y_HEAD, "  Waiting for DHCP");
#endif
}

// The address after its label (print lock held).
void showAddr(const ip4_addr_t* addr) {
  char text[TEXT_SIZE];
  memset(text, ' ', sizeof text);
  PrtAddr(text + TEXT_INDENT, addr);
  puts(text + TEXT_INDENT);
#if defined(STM32_P407)
  LCDline(LCD_Y_HEAD, LCD_BLANK);
  LCDline(LCD_Y_ADDR, LCD_BLANK);
  LCDline(LCD_Y_HEAD, "   My IP Address   ");
  LCDline(LCD_Y_ADDR, text);
#endif
}

void printDefault(const char* label, const ip4_addr_t* addr) {
  char text[TEXT_SIZE];
  PrtAddr(text, addr);
  printf("%s", label);
  puts(text);
}

} // namespace

void GetMACaddr(uint8_t* mac) {
  static const uint8_t MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
  memcpy(mac, MAC, sizeof MAC);
}

void PrtAddr(char* text, const ip4_addr_t* addr) {
  sprintf(text, "%d.%d.%d.%d", ip4_addr1(addr), ip4_addr2(addr), ip4_addr3(addr), ip4_addr4(addr));
}

void NetAddr_Init(void) {
  G_IPnetStatic = 0;
  IP4_ADDR(&G_IPnetDefIP, 192, 168, 1, 10);
  IP4_ADDR(&G_IPnetDefNM, 255, 255, 255, 0);
  IP4_ADDR(&G_IPnetDefGW, 192, 168, 1, 1);
  printf("\n\nDefault settings:\n");
  printDefault("IP address : ", &G_IPnetDefIP);
  printDefault("Net Mask   : ", &G_IPnetDefNM);
  printDefault("Gateway    : ", &G_IPnetDefGW);
}

void LwIP_Init(void) {
  ip4_addr_t ip = {}, nm = {}, gw = {};
  if (G_IPnetStatic != 0) {
    ip = G_IPnetDefIP;
    nm = G_IPnetDefNM;
    gw = G_IPnetDefGW;
    printLock();
    fputs("Static IP address : ", stdout);
    showAddr(&G_IPnetDefIP);
    puts("The Ethernet interface is ready");
    printUnlock();
    STM_EVAL_LEDOn(NET_LED);
    netReady();
  }
  tcpip_init(nullptr, nullptr);
  netifapi_netif_add(&g_NetIF, &ip, &nm, &gw, nullptr, ethernetif_init, tcpip_input);
  netifapi_netif_set_default(&g_NetIF);
  netifapi_netif_set_up(&g_NetIF);
}

#if defined(OS_CMSIS_RTOS)
void LwIP_DHCP_task(void const*) {
#else
void LwIP_DHCP_task(int) {
#endif
  printLock();
  showWaiting(true);
  printUnlock();
  bool started = netifapi_dhcp_start(&g_NetIF) == ERR_OK;
  int blink = 0;
  for (;;) {
    if (started) {
      sleep250ms();
      STM_EVAL_LEDToggle(NET_LED);
      printLock();
      showWaiting(blink == 0);
      printUnlock();
      blink = 1 - blink;
      if (!ip4_addr_isany_val(*netif_ip4_addr(&g_NetIF))) {
        printLock();
        fputs("Dynamic IP address : ", stdout);
        showAddr(netif_ip4_addr(&g_NetIF));
        break;
      }
      const dhcp* client = netif_dhcp_data(&g_NetIF);
      if (client == nullptr || client->tries <= DHCP_MAX_TRIES) continue;
    }
    netifapi_netif_set_addr(&g_NetIF, &G_IPnetDefIP, &G_IPnetDefNM, &G_IPnetDefGW);
    printLock();
    fputs("DHCP timeout, fallback to static address : ", stdout);
    showAddr(&G_IPnetDefIP);
    break;
  }
  printUnlock();
  printLock();
  puts("The Ethernet interface is ready");
  printUnlock();
  STM_EVAL_LEDOn(NET_LED);
  netReady();
#if defined(OS_CMSIS_RTOS)
  osThreadTerminate(G_OStaskNow);
#else
  for (;;) Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, -1);
#endif
}
