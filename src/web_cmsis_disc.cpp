// Web demonstration on CMSIS-RTOS, STM32F4-Discovery: demo110_disc (netconn, memory), demo111_disc (BSD sockets, memory) and demo112_disc (netconn, SD card).
//
// main sets the board up and starts the kernel with the thread TaskMain,
// which does the bring-up of WebDemo.cpp, creates the DHCP thread (unless
// the static address was chosen) and the LED thread, waits for the two
// ready signals (the address from NetAddr, the file system from the web
// server), reports "The Webserver is ready" and terminates itself.
#include <stdio.h>

#include "CGI_SSI.h"
#include "NetAddr.h"
#include "Tovrin.h"
#include "WebDemo.h"
#include "WebServer.h"
#include "cmsis_os.h"

TaskDescr* G_TaskMainID;

namespace {

constexpr intptr_t MAIN_ARGUMENT = 1234;

void TaskMain(void const*);
osThreadDef(TaskMain, osPriorityRealtime, 1, 2048);
osThreadDef(LwIP_DHCP_task, osPriorityNormal, 1, 2048);
osThreadDef(TaskLed3, osPriorityLow, 1, 1024);

void TaskMain(void const*) {
  G_TaskMainID  = G_OStaskNow;
  G_TaskLed3off = 0;
  WebDemoBringUp();
  if (G_IPnetStatic == 0) osThreadCreate(osThread(LwIP_DHCP_task), nullptr);
  osThreadCreate(osThread(TaskLed3), nullptr);
  osSignalWait(EVT_NET_READY | EVT_WEB_READY, osWaitForever);
  WEBprintLock();
  puts("The Webserver is ready");
  WEBprintUnlock();
  for (;;) osThreadTerminate(G_OStaskNow);
}

} // namespace

int main() {
  WebDemoBoardInit();
  WebDemoTitle(" Tovrin/CMSIS Demo  ");
  osKernelStart(osThread(TaskMain), reinterpret_cast<void*>(MAIN_ARGUMENT));
}
