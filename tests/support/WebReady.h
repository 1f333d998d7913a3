// The start-up task's side of the web server's ready report, for the tests
// that start the server (host and QEMU): waits at most ticks for
// EVT_WEB_READY, the way the web demonstrations' start-up waits for it (the
// native start-up task's event wait, or the CMSIS-RTOS main thread's
// signal wait, which must be G_TaskMainID). True when it came.
#ifndef WEB_READY_H
#define WEB_READY_H

#include "Tovrin.h"
#include "WebServer.h"
#if OS_CMSIS_RTOS
#include "cmsis_os.h"
#endif

inline bool WebWaitReady(int ticks) {
#if OS_CMSIS_RTOS
  return osSignalWait(static_cast<int32_t>(EVT_WEB_READY), static_cast<uint32_t>(ticks) * 5).status == osEventSignal;
#else
  TaskDescr* me = G_OStaskNow;
  me->Priv.Count = 0;
  me->EvtOR = 0;
  me->EvtAND = EVT_WEB_READY;
  return Tovrin(OPER_EVT_WAIT, &me->Priv, ticks) == 0;
#endif
}

#endif
