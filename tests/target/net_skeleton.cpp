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
// What it runs, under the real 200 Hz tick: lwIP over a loop interface in
// place of the Ethernet MAC, and a TCP echo on port 80 between a server
// thread and the start-up task through the web buffers (NetLoop.h): the
// operating-system layer and the stack on the real port.
#include <cstdint>
#include <cstring>

#include "NetLoop.h"
#include "TargetIrq.h"
#include "TargetTest.h"
#include "Tovrin.h"
#include "stm32f4xx_lib.h"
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
constexpr uint32_t ETH_BUFS = 5;
alignas(ETH_DMA_ALIGNMENT) ETH_DMADESCTypeDef DMARxDscrTab[ETH_BUFS], DMATxDscrTab[ETH_BUFS];
alignas(ETH_DMA_ALIGNMENT) uint8_t Rx_Buff[ETH_BUFS][ETH_MAX_PACKET_SIZE], Tx_Buff[ETH_BUFS][ETH_MAX_PACKET_SIZE];

// The web server's buffers.
char g_RqstBuf[8192];
char g_PageInBuf[14336];
char g_PageOutBuf[16384];

netif g_NetIF;

#if OS_CMSIS_RTOS
constexpr int PRIO_SERVER = osPriorityLow;
#else
constexpr int PRIO_SERVER = 3;
#endif

void Run() {
  TTstartTick(SystemCoreClock / TICK_HZ);
  // Every buffer in use, so that the map keeps them all; the rings as the
  // interface sets them up (QEMU has no MAC to run them).
  ETH_DMATxDescChainInit(DMATxDscrTab, &Tx_Buff[0][0], ETH_BUFS);
  ETH_DMARxDescChainInit(DMARxDscrTab, &Rx_Buff[0][0], ETH_BUFS);
  memset(g_PageInBuf, 0, sizeof g_PageInBuf);

  NetLoopStart(&g_NetIF);
  const char* failed = NetLoopEcho("GET / HTTP/1.0\r\n\r\n", g_RqstBuf, sizeof g_RqstBuf, g_PageOutBuf, PRIO_SERVER);
  TTcheck(failed == nullptr, failed ? failed : "a TCP exchange on port 80 through the web buffers");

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
