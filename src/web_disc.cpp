// Web demonstration on the native kernel API, STM32F4-Discovery: demo10_disc (netconn, web files in memory).
//
// main sets the board up, starts the kernel and goes on as the start-up
// task "A&E": the bring-up of WebDemo.cpp, then the tasks "DHCP Client"
// (unless the static address was chosen) and "LED 3", then it waits for
// the two ready events (the address from NetAddr, the file system from the
// web server), reports "The Webserver is ready" and stays parked.
#include <stdio.h>

#include "NetAddr.h"
#include "Tovrin.h"
#include "WebDemo.h"
#include "WebServer.h"

int main() {
  WebDemoBoardInit();
  WebDemoTitle("    Tovrin Demo     ");
  OSstart();
  WebDemoBringUp();
  if (G_IPnetStatic == 0) TSKcreate("DHCP Client", 2, 1024, LwIP_DHCP_task, 1);
  TSKcreate("LED 3", 3, 1024, TaskLed3, 1);

  // Bits that came before the wait stay in EvtRecv and count.
  TaskDescr* me = G_OStaskNow;
  me->Priv.Count = 0;
  me->EvtOR      = 0;
  me->EvtAND     = EVT_NET_READY | EVT_WEB_READY;
  Tovrin(OPER_EVT_WAIT, &me->Priv, -1);
  WEBprintLock();
  puts("The Webserver is ready");
  WEBprintUnlock();
  for (;;) Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, -1);
}
