// Skeleton of a web image, for both kernel APIs: everything a web image keeps
// in RAM, linked and running under QEMU, before the Ethernet interface and
// the web server exist. Its map shows whether a web image fits the 128 KiB
// SRAM.
//
// In RAM at the sizes the web images use: lwIP's heap and pools (lwipopts.h),
// the Ethernet descriptor rings with their buffers, the web server's request,
// SSI input and output buffers, and the kernel's heap (native, 24576 bytes:
// every task and object) or the static threads and the 4096-byte heap
// (CMSIS-RTOS). The tasks of a web image are made with their stack sizes
// ("DHCP Client", "LED 3"; lwIP makes "tcpip_thread", the server below
// stands for "HTTP server"), the Ethernet receive thread only has its stack
// reserved: its interface comes later.
//
// What it runs, under the real 200 Hz tick: tcpip_init, one interface that
// hands every packet straight back to lwIP's input (a loop in place of the
// Ethernet MAC, at the default address 192.168.1.10), and a TCP echo on
// port 80 between a server thread and the start-up task through the web
// buffers: the operating-system layer and the stack on the real port.
#include <cstdint>
#include <cstring>

#include "TargetIrq.h"
#include "TargetTest.h"
#include "Tovrin.h"
#include "lwip/api.h"
#include "lwip/netif.h"
#include "lwip/tcpip.h"
#include "system_stm32f4xx.h"
#if OS_CMSIS_RTOS
#include "cmsis_os.h"
#endif

extern "C" uint8_t __heap_start[], __heap_end[];
extern "C" void* _sbrk(ptrdiff_t increment);

namespace {

constexpr uint32_t TICK_HZ = 200;

// The Ethernet interface's descriptor rings and their buffers: 5 enhanced
// 32-byte descriptors each way, one 1524-byte buffer per descriptor.
struct EthDescriptor {
  uint32_t Words[8];
};
static_assert(sizeof(EthDescriptor) == 32);
EthDescriptor DMARxDscrTab[5], DMATxDscrTab[5];
uint8_t Rx_Buff[5][1524], Tx_Buff[5][1524];

// The web server's buffers.
char g_RqstBuf[8192];
char g_PageInBuf[14336];
char g_PageOutBuf[16384];

netif g_NetIF;
sys_sem_t g_listening, g_served;

const char kRequest[] = "GET / HTTP/1.0\r\n\r\n";

#if OS_CMSIS_RTOS
constexpr int PRIO_SERVER = osPriorityLow;
#else
constexpr int PRIO_SERVER = 3;
#endif

// The loop: a packet sent is a packet received, copied as a MAC would.
err_t LoopOutput(netif* nif, pbuf* p, const ip4_addr_t*) {
  pbuf* q = pbuf_clone(PBUF_RAW, PBUF_POOL, p);
  if (q != nullptr && nif->input(q, nif) != ERR_OK) pbuf_free(q);
  return ERR_OK;
}

err_t LoopInit(netif* nif) {
  nif->name[0] = 'l';
  nif->name[1] = 'p';
  nif->output  = LoopOutput;
  nif->mtu     = 1500;
  nif->flags   = NETIF_FLAG_LINK_UP;
  return ERR_OK;
}

// The server: accepts one connection, reads the request into the request
// buffer and answers it from the output buffer.
void EchoServer(void*) {
  netconn* listener = netconn_new(NETCONN_TCP);
  netconn_bind(listener, IP4_ADDR_ANY, 80);
  netconn_listen(listener);
  sys_sem_signal(&g_listening);
  netconn* conn = nullptr;
  if (netconn_accept(listener, &conn) == ERR_OK) {
    netbuf* in = nullptr;
    if (netconn_recv(conn, &in) == ERR_OK) {
      uint16_t n = netbuf_copy(in, g_RqstBuf, sizeof g_RqstBuf - 1);
      g_RqstBuf[n] = '\0';
      memcpy(g_PageOutBuf, g_RqstBuf, n);
      netconn_write(conn, g_PageOutBuf, n, NETCONN_COPY);
      netbuf_delete(in);
    }
    netconn_close(conn);
    netconn_delete(conn);
  }
  netconn_delete(listener);
  sys_sem_signal(&g_served);
}

void Run() {
  TTstartTick(SystemCoreClock / TICK_HZ);
  // Every buffer in use, so that the map keeps them all.
  memset(DMARxDscrTab, 0, sizeof DMARxDscrTab);
  memset(DMATxDscrTab, 0, sizeof DMATxDscrTab);
  memset(Rx_Buff, 0, sizeof Rx_Buff);
  memset(Tx_Buff, 0, sizeof Tx_Buff);
  memset(g_PageInBuf, 0, sizeof g_PageInBuf);

  tcpip_init(nullptr, nullptr);
  ip4_addr_t ip, mask, gw;
  IP4_ADDR(&ip, 192, 168, 1, 10);
  IP4_ADDR(&mask, 255, 255, 255, 0);
  IP4_ADDR(&gw, 192, 168, 1, 1);
  TTcheck(netif_add(&g_NetIF, &ip, &mask, &gw, nullptr, LoopInit, tcpip_input) != nullptr, "interface added");
  netif_set_default(&g_NetIF);
  netif_set_up(&g_NetIF);

  sys_sem_new(&g_listening, 0);
  sys_sem_new(&g_served, 0);
  sys_thread_new("HTTP server", EchoServer, nullptr, 2048, PRIO_SERVER);
  TTcheck(sys_arch_sem_wait(&g_listening, 2000) != SYS_ARCH_TIMEOUT, "the server listens");

  netconn* conn = netconn_new(NETCONN_TCP);
  TTcheck(netconn_connect(conn, &ip, 80) == ERR_OK, "connected to port 80");
  TTcheck(netconn_write(conn, kRequest, sizeof kRequest - 1, NETCONN_COPY) == ERR_OK, "request sent");
  netbuf* answer = nullptr;
  bool got = netconn_recv(conn, &answer) == ERR_OK;
  char back[sizeof kRequest] = {};
  if (got) {
    netbuf_copy(answer, back, sizeof back - 1);
    netbuf_delete(answer);
  }
  TTcheck(got && strcmp(back, kRequest) == 0, "the answer is the request");
  netconn_close(conn);
  netconn_delete(conn);
  TTcheck(sys_arch_sem_wait(&g_served, 2000) != SYS_ARCH_TIMEOUT, "the server closed its side");

  uint8_t* brk = static_cast<uint8_t*>(_sbrk(0));
  TTprintf("heap used: %d of %d bytes\n", int(brk - __heap_start), int(__heap_end - __heap_start));
  TTprintf("lwIP skeleton up after %lu ticks\n", static_cast<unsigned long>(G_OStimCnt));
  TTdone();
}

} // namespace

extern "C" void IdleTask(int) {
  for (;;) __asm__ volatile("wfi");
}

extern "C" void TIMcallBack(void) {}

#if OS_CMSIS_RTOS

namespace {
void TaskMain(void const*);
void LwIP_DHCP_task(void const*) {}
void TaskLed3(void const*) {}
// The web image's threads with their stacks; the two that stand for the
// DHCP and LED tasks end at once.
osThreadDef(TaskMain, osPriorityRealtime, 1, 2048);
osThreadDef(LwIP_DHCP_task, osPriorityNormal, 1, 2048);
osThreadDef(TaskLed3, osPriorityLow, 1, 1024);
} // namespace

int main() {
  osKernelStart(osThread(TaskMain), nullptr);
}

namespace {
void TaskMain(void const*) {
  osThreadCreate(osThread(LwIP_DHCP_task), nullptr);
  osThreadCreate(osThread(TaskLed3), nullptr);
  Run();
}
} // namespace

#else

// The tasks of a web image besides lwIP's, with their stacks from the heap;
// they are never started. "Ethernet I/F" stands for the receive thread that
// the Ethernet interface will make.
int main() {
  OSstart();
  TSKcreate("DHCP Client", 2, 1024, [](int) {}, 0);
  TSKcreate("LED 3", 3, 1024, [](int) {}, 0);
  TSKcreate("Ethernet I/F", 1, 2048, [](int) {}, 0);
  Run();
}

#endif
