#include "FuzzKernel.h"

#include <stdio.h>

#include "Tovrin.h"
#include "WebServer.h"
#include "lwip/sys.h"

TaskDescr*        G_OStaskNow;
volatile uint32_t G_OStimCnt;
SemaDescr*        G_OSmutex;
TaskDescr*        g_TaskList;

int Tovrin(int, void*, int) { return 0; }
int TSKstkChk(TaskDescr* task, int) { return task->StackHigh ? 512 : -1; }
TaskDescr* TSKgetID(const char*) { return nullptr; }

sys_thread_t sys_thread_new(const char*, lwip_thread_fn, void*, int, int) { return nullptr; }
void WebserverTask(void*) {}

namespace {
TaskDescr g_Tasks[3];
uint32_t  g_Stack[4];
} // namespace

void FuzzWebInit(void) {
  static bool done;
  if (done) return;
  done = true;
  // A running task without a stack of its own, a parked one, a sleeping one.
  const char* names[3] = {"HTTP server", "A name of more than 15", "LED 3"};
  for (int i = 0; i < 3; ++i) {
    g_Tasks[i].TaskName     = names[i];
    g_Tasks[i].Prio         = i + 1;
    g_Tasks[i].TaskListNext = i ? &g_Tasks[i - 1] : nullptr;
  }
  g_Tasks[1].BlockedOn = &g_Tasks[1].Priv;
  g_Tasks[1].StackHigh = g_Stack + 3;
  g_Tasks[2].BlockedOn = &g_Tasks[2].Priv;
  g_Tasks[2].TimeoutPrev = &g_Tasks[0];
  g_TaskList  = &g_Tasks[2];
  G_OStaskNow = &g_Tasks[0];
  G_OStimCnt  = 123456;
  // Console messages of the engine would only slow the fuzzer down.
  if (freopen("/dev/null", "w", stdout) == nullptr) return;
  WebServerInit();
}
