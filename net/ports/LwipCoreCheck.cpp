// The host builds' check that lwIP's core runs in the stack thread alone.
//
// With LWIP_TCPIP_CORE_LOCKING 0 the core (interfaces, DHCP, ARP, timers,
// raw TCP and UDP) belongs to the stack thread; other tasks reach it by
// message: the netconn and socket calls, the netif API, tcpip_callback. lwIP
// marks its core functions with LWIP_ASSERT_CORE_LOCKED (lwipopts.h), which
// here asserts that the running task is the stack thread and no handler
// runs. The thread owns the core from the moment sys_thread_new makes it,
// not from its first run: it is less urgent than the task that starts lwIP,
// so a call made in between races it just the same once the start-up task
// blocks. Before it exists nothing else can run lwIP, and tcpip_init's own
// lwip_init sets the core up in the caller.
#include <string.h>

#include "LwipPort.h"
#include "lwip/opt.h"

namespace {

TaskDescr* g_StackThread; // NULL until lwIP's stack thread is made

} // namespace

void LWIPthreadMade(const char* name, TaskDescr* task) {
  if (strcmp(name, TCPIP_THREAD_NAME) == 0) g_StackThread = task;
}

extern "C" void LWIPcoreCheck(const char* file, int line) {
  if (g_StackThread != nullptr && (G_OStaskNow != g_StackThread || G_OSstate[0] != 0))
    LWIPassert("lwIP core called outside the stack thread", file, line);
}
