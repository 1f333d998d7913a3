// CMSIS-RTOS (version 1) over the Tovrin kernel, configuration A.
//
// The subset offered: kernel start, threads, delay, signals, mutexes,
// semaphores and message queues (no timers, memory pools or mail queues).
//
// Every object lives in a static definition made with the definition macros;
// the kernel record inside it is the object, and an id points at that record,
// so the kernel's own functions (Tovrin, MBXget, MBXput) accept ids directly.
// The word just before the record is a magic word that tells a created object
// (or a used thread slot) from anything else; ids failing that test are
// refused. A "word" here is pointer-sized: 32 bits on the target, 64 on the
// host, so the record always follows its magic word directly.
//
// Differences in meaning from the published API:
//  - Milliseconds become ticks of 5 ms (200 Hz SysTick), rounded to the
//    nearest tick with halves up: 1 and 2 ms do not wait at all, 3 to 7 ms
//    wait one tick. osWaitForever waits without limit, osDelay included.
//  - osKernelStart takes the main thread's definition and argument, starts
//    the kernel, runs that thread and never returns: the caller becomes the
//    start-up task and stays parked.
//  - Priorities map to kernel levels as 3 - priority: osPriorityRealtime is
//    level 0, osPriorityIdle level 6, the idle task's.
//  - A semaphore's initial count is also its maximum: releases beyond it
//    fail with osErrorResource.
//  - A message is one mailbox word (MbxWord): 32 bits on the target,
//    pointer-sized on the host. The queue's item type is not looked at.
//  - Creating an object again from its definition re-initialises it, unless
//    a task waits on it (then NULL). Threads are never deleted:
//    osThreadTerminate suspends, and a definition yields at most its number
//    of instances in the whole run.
//  - Signals are the kernel's event bits 0 to 30 of the thread.
#ifndef CMSIS_OS_H
#define CMSIS_OS_H

#include <stdint.h>

#include "Tovrin.h"
#include "TovrinPort.h"

extern "C" {

// ---- Status codes, priorities, timeouts --------------------------------------

typedef enum {
  osOK                   = 0,
  osEventSignal          = 0x08,
  osEventMessage         = 0x10,
  osEventTimeout         = 0x40,
  osErrorParameter       = 0x80,
  osErrorResource        = 0x81,
  osErrorISR             = 0x82,
  osErrorValue           = 0x86,
  osErrorTimeoutResource = 0xC1,
  os_status_reserved     = 0x7FFFFFFF // keeps the enum 32 bits wide
} osStatus;

typedef enum {
  osPriorityIdle        = -3,
  osPriorityLow         = -2,
  osPriorityBelowNormal = -1,
  osPriorityNormal      = 0,
  osPriorityAboveNormal = +1,
  osPriorityHigh        = +2,
  osPriorityRealtime    = +3
} osPriority;

#define osWaitForever 0xFFFFFFFFu

// The value osSignalSet returns when it refuses.
#define osSignalError static_cast<int32_t>(0x80000000u)

// A magic word: pointer-sized, so that it sits right before the record.
typedef uintptr_t OSmagicWord;

constexpr OSmagicWord OS_THRD_MAGIC_NEW  = 0xF29A82CC; // slots not set up yet
constexpr OSmagicWord OS_THRD_MAGIC_SET  = 0xF29A82CB; // slots set up
constexpr OSmagicWord OS_SLOT_MAGIC_FREE = 0x8F4A66BC;
constexpr OSmagicWord OS_SLOT_MAGIC_USED = 0x8F4A66BB; // valid thread id
constexpr OSmagicWord OS_MTX_MAGIC_NEW   = 0x9E4A853C; // never created
constexpr OSmagicWord OS_MTX_MAGIC_MADE  = 0x9E4A853B; // created: valid id
constexpr OSmagicWord OS_SEM_MAGIC_NEW   = 0xBA61D0F1;
constexpr OSmagicWord OS_SEM_MAGIC_MADE  = 0xBA61D0F0;
constexpr OSmagicWord OS_QUE_MAGIC_NEW   = 0x60CFEA83;
constexpr OSmagicWord OS_QUE_MAGIC_MADE  = 0x60CFEA82;

// ---- Ids ----------------------------------------------------------------------

typedef TaskDescr* osThreadId;    // SlotTask of the thread's slot
typedef SemaDescr* osMutexId;     // MtxSema
typedef SemaDescr* osSemaphoreId; // SemSema
typedef MboxDescr* osMessageQId;  // QueMbox

// ---- Definitions --------------------------------------------------------------

typedef void (*os_pthread)(void const* argument);

struct ThreadSlot {
  os_pthread  SlotFct;   // copied from ThrdFct when the slots are set up
  OSmagicWord SlotMagic; // OS_SLOT_MAGIC_FREE / _USED
  TaskDescr   SlotTask;
};

struct osThreadDef_t {
  int16_t     ThrdPrio;    // CMSIS priority
  uint32_t    ThrdInst;    // instances that may be created
  uint32_t    ThrdStkSize; // stack bytes of each instance
  os_pthread  ThrdFct;
  uint64_t*   ThrdStack;   // ThrdInst * ThrdStkSize bytes, 8-byte aligned
  uint32_t    ThrdCreated; // instances created so far
  const char* ThrdName;    // TaskName of every instance
  OSmagicWord ThrdMagic;
  ThreadSlot* ThrdSlots;   // ThrdInst slots
};

struct osMutexDef_t {
  const char* MtxName;
  OSmagicWord MtxMagic;
  SemaDescr   MtxSema;
};

struct osSemaphoreDef_t {
  int32_t     SemMax;      // the count of the last creation: the maximum
  const char* SemName;
  OSmagicWord SemMagic;
  SemaDescr   SemSema;
};

struct osMessageQDef_t {
  uint32_t    QueSize;     // capacity in messages
  uint32_t    QueItemSize; // not used: every message is one word
  MbxWord*    QueBuf;      // QueSize + 1 words
  const char* QueName;
  OSmagicWord QueMagic;
  MboxDescr   QueMbox;
};

// osEvent: status, value (signals or message), and a definition word that
// this layer leaves 0.
typedef struct {
  osStatus status;
  union {
    uint32_t v;
    void*    p; // the whole message word
    int32_t  signals;
  } value;
  union {
    osMessageQId message_id;
  } def;
} osEvent;

// ---- Definition macros ----------------------------------------------------------

// The thread function is called name as well; its name names the threads.
#define osThreadDef(name, priority, instances, stacksz)                                         \
  static_assert((stacksz) >= OS_FIRST_FRAME, "osThreadDef: stack too small for the first frame"); \
  uint64_t      os_stack_##name[((instances) * (stacksz) + 7) / 8];                             \
  ThreadSlot    os_sngltrd_##name[instances];                                                   \
  osThreadDef_t os_thread_def_##name = {(priority), (instances), (stacksz), (name),             \
                                        os_stack_##name, 0, #name, OS_THRD_MAGIC_NEW,           \
                                        os_sngltrd_##name}
#define osThread(name) (&os_thread_def_##name)

#define osMutexDef(name) osMutexDef_t os_mutex_def_##name = {#name, OS_MTX_MAGIC_NEW, {}}
#define osMutex(name)    (&os_mutex_def_##name)

#define osSemaphoreDef(name) \
  osSemaphoreDef_t os_semaphore_def_##name = {0, #name, OS_SEM_MAGIC_NEW, {}}
#define osSemaphore(name) (&os_semaphore_def_##name)

#define osMessageQDef(name, queue_sz, type)                                              \
  static_assert((queue_sz) >= 1, "osMessageQDef: a queue holds at least one message");   \
  MbxWord         os_msgq_buff##name[(queue_sz) + 1];                                    \
  osMessageQDef_t os_messageQ_def##name = {(queue_sz), sizeof(type), os_msgq_buff##name, \
                                           #name, OS_QUE_MAGIC_NEW, {}}
#define osMessageQ(name) (&os_messageQ_def##name)

// ---- Calls ----------------------------------------------------------------------
// Calls allowed in interrupt handlers: osSignalSet, osSemaphoreRelease,
// osMessagePut and osMessageGet. The create calls and osKernelStart are for
// task level; the others refuse with osErrorISR (osSemaphoreWait: -1).

[[noreturn]] void osKernelStart(const osThreadDef_t* thread_def, void* argument);

osThreadId osThreadCreate(const osThreadDef_t* thread_def, void* argument);
osStatus   osThreadSetPriority(osThreadId thread_id, osPriority priority);
osStatus   osThreadTerminate(osThreadId thread_id);
osStatus   osDelay(uint32_t millisec); // osEventTimeout once the time has passed

int32_t osSignalSet(osThreadId thread_id, int32_t signals); // previous signals, or osSignalError
osEvent osSignalWait(int32_t signals, uint32_t millisec);   // signals 0: any signal

osMutexId osMutexCreate(const osMutexDef_t* mutex_def);
osStatus  osMutexWait(osMutexId mutex_id, uint32_t millisec);
osStatus  osMutexRelease(osMutexId mutex_id);

osSemaphoreId osSemaphoreCreate(const osSemaphoreDef_t* semaphore_def, int32_t count);
int32_t       osSemaphoreWait(osSemaphoreId semaphore_id, uint32_t millisec); // tokens, or -1
osStatus      osSemaphoreRelease(osSemaphoreId semaphore_id);

osMessageQId osMessageCreate(const osMessageQDef_t* queue_def, osThreadId thread_id);
osStatus     osMessagePut(osMessageQId queue_id, MbxWord info, uint32_t millisec);
osEvent      osMessageGet(osMessageQId queue_id, uint32_t millisec);

// Milliseconds to 5 ms ticks, nearest tick with halves up. Exact for every
// 32-bit value (the largest gives 858993459 ticks); osWaitForever is not
// special here.
int CMSISticks(uint32_t millisec);

// The task function of every thread made by this layer: runs the slot's
// thread function with the thread's argument, then parks the thread for good.
[[noreturn]] void CMSIStrampoline(int);

// The kernel mutex, made by OSstart.
extern osMutexDef_t os_mutex_def_G_OSmutex;

} // extern "C"

#endif
