// Tovrin: the kernel, built as one unit so that the steps of the central pass
// inline into it. Each concept lives in its own part:
//
//   TovrinPass.inc        the central service: the pass, ready levels, the move
//                         step, the switch with its stack guard
//   TovrinSema.inc        post, wait and mutex ownership (with inheritance)
//   TovrinEvent.inc       event bits, resume and suspend, priority change
//   TovrinMbox.inc        mailboxes, from tasks and from interrupt handlers
//   TovrinTime.inc        the timeout list and the tick
//   TovrinRoundRobin.inc  round robin and starvation protection
//   TovrinTimer.inc       the timer service
//   TovrinIsrQueue.inc    requests made at interrupt level
//   TovrinStart.inc       OSstart, TSKstart and object creation
//
// This file holds the kernel's global variables.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "Tovrin.h"
#include "TovrinPort.h"
#if OS_CONFIG_A
#include "cmsis_os.h"
#endif

// Keeps the compiler from moving memory accesses across a hand-shake with
// interrupt handlers (one core: ordering by the compiler is all that matters).
#define OS_BARRIER() __asm__ volatile("" ::: "memory")

extern "C" {

TaskDescr*        G_OStaskNow;
volatile uint32_t G_OStimCnt;
SemaDescr*        G_OSmutex;
int               G_OSmtxOK;
volatile int      G_OSstate[5];
void (*G_OSisrTbl[OS_ISR_ENTRIES])(void);
TaskDescr*        g_TaskRdy[OS_PRIO_IDLE + 2];
#if !OS_CONFIG_A
TaskDescr*        TSKidle; // configuration A points it at a static record
#endif
TaskDescr*        g_TimeOutList;
volatile int      g_TimeOutChkBusy;
PostQueueEntry    g_PostQueue[OS_POST_QUEUE];
int               g_PostQueueRd;
volatile int      g_PostQueueWrt;
volatile int      g_Quiet;
const char        G_OSprivName[] = "Priv";

#if OS_NAME_LISTS
TaskDescr* g_TaskList;
SemaDescr* g_SemaList;
SemaDescr* g_MutexList;
MboxDescr* g_MboxList;
SemaDescr  g__OSmutex;
const char G_OSnoName[]    = "...";
const char g_OSMutexName[] = "OSmtx";
#endif

#if OS_ROUND_ROBIN
TaskDescr*   g_StrvList;
volatile int g_StrvHoldCnt;
volatile int g_StrvRunCnt;
uint32_t     g_StrvTick;
#endif

#if OS_POOLS
TaskDescr g_TaskPool[OS_POOL_TASKS];
uint64_t  g_StackPool[OS_POOL_STACK / 8];
SemaDescr g_SemaPool[OS_POOL_SEMAS];
MboxDescr g_MboxPool[OS_POOL_MBOXES];
MbxWord   g_MboxBufPool[OS_POOL_MBOXWORDS];
int g_TaskIdxPool, g_StackIdxPool, g_SemaIdxPool, g_MboxIdxPool, g_MboxBufIdxPool;
#endif

#if OS_TIMER_SERVICE
TimerDescr*  g_TimSrvList;
volatile int g_TimSrvChkBusy;
#endif

} // extern "C"

#include "TovrinPass.inc"
#include "TovrinSema.inc"
#include "TovrinEvent.inc"
#include "TovrinMbox.inc"
#include "TovrinTime.inc"
#include "TovrinRoundRobin.inc"
#include "TovrinTimer.inc"
#include "TovrinIsrQueue.inc"
// Start-up and object creation run once per object: built for size.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("Os")
#endif
#include "TovrinStart.inc"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif
