// lwIP's operating-system layer over the CMSIS-RTOS layer (configuration A:
// every object static).
//
// CMSIS-RTOS objects live in static definitions and are never deleted, so
// this layer owns 16 definitions of each kind, each in a slot: a creation
// takes the first free slot and creates (or re-creates) the object in its
// definition; a free only marks the slot free. The object of slot i carries
// the kernel name "LWIP_i" whatever its kind.
//
// Differences in meaning from lwIP's contract (see also net/ports/LwipPort.h):
//  - Every mailbox holds 64 messages, whatever size lwIP asks for.
//  - A semaphore is created with its count + 255 as maximum: up to 255
//    signals beyond the initial count are kept, further ones are dropped.
//  - A 17th object of one kind in use at once gives ERR_MEM (no stop).
//  - sys_thread_new takes a CMSIS priority (kernel level 3 - p) and runs the
//    thread on one of 4 static 2048-byte stacks; a request for more stack,
//    or a fifth thread, is a fatal stop (a thread that silently never runs
//    would leave the stack without its thread).
//  - SYS_ARCH_PROTECT is the recursive CMSIS mutex G_LWIPmutex, which also
//    guards the slot tables and the thread count; task level only.
//  - A semaphore wait without limit first passes once through G_LWIPmutex,
//    so it starts only when no other thread is inside a protected section.
#include <stddef.h>

#include "CMSIS/LwipCmsis.h"
#include "LwipPort.h"

#ifndef LWIP_MAX_TASK
#define LWIP_MAX_TASK 4 // lwIP threads this layer can ever make
#endif

constexpr int LWIP_STACK_MAX = 2048; // bytes of each lwIP thread's stack
constexpr int LWIP_SEM_EXTRA = 255;  // signals kept beyond a semaphore's initial count

namespace {
void LWIPthread(void const* argument);
} // namespace

osMutexDef(G_LWIPmutex);
osMutexId G_LWIPmutex;
osThreadDef(LWIPthread, osPriorityIdle, LWIP_MAX_TASK, LWIP_STACK_MAX);
MyThread G_MyThread[LWIP_MAX_TASK];

namespace {

#define LWIP_OBJ_DEFS(n)                 \
  osMessageQDef(LWIPmsgQ##n, 64, void*); \
  osSemaphoreDef(LWIPsem##n);            \
  osMutexDef(LWIPmtx##n)
LWIP_OBJ_DEFS(1);
LWIP_OBJ_DEFS(2);
LWIP_OBJ_DEFS(3);
LWIP_OBJ_DEFS(4);
LWIP_OBJ_DEFS(5);
LWIP_OBJ_DEFS(6);
LWIP_OBJ_DEFS(7);
LWIP_OBJ_DEFS(8);
LWIP_OBJ_DEFS(9);
LWIP_OBJ_DEFS(10);
LWIP_OBJ_DEFS(11);
LWIP_OBJ_DEFS(12);
LWIP_OBJ_DEFS(13);
LWIP_OBJ_DEFS(14);
LWIP_OBJ_DEFS(15);
LWIP_OBJ_DEFS(16);

#define LWIP_SLOTS_OF(kind)                                                                      \
  {                                                                                              \
    {nullptr, kind(1)}, {nullptr, kind(2)}, {nullptr, kind(3)}, {nullptr, kind(4)},              \
    {nullptr, kind(5)}, {nullptr, kind(6)}, {nullptr, kind(7)}, {nullptr, kind(8)},              \
    {nullptr, kind(9)}, {nullptr, kind(10)}, {nullptr, kind(11)}, {nullptr, kind(12)},           \
    {nullptr, kind(13)}, {nullptr, kind(14)}, {nullptr, kind(15)}, {nullptr, kind(16)}           \
  }
#define LWIP_MSGQ(n) osMessageQ(LWIPmsgQ##n)
#define LWIP_SEM(n)  osSemaphore(LWIPsem##n)
#define LWIP_MTX(n)  osMutex(LWIPmtx##n)

MyObjSlot g_MyMsgQ[LWIP_SLOTS]  = LWIP_SLOTS_OF(LWIP_MSGQ);
MyObjSlot g_MySema[LWIP_SLOTS]  = LWIP_SLOTS_OF(LWIP_SEM);
MyObjSlot g_MyMutex[LWIP_SLOTS] = LWIP_SLOTS_OF(LWIP_MTX);

const char g_LWIPnames[LWIP_SLOTS][8] = {"LWIP_0",  "LWIP_1",  "LWIP_2",  "LWIP_3", "LWIP_4",  "LWIP_5",
                                         "LWIP_6",  "LWIP_7",  "LWIP_8",  "LWIP_9", "LWIP_10", "LWIP_11",
                                         "LWIP_12", "LWIP_13", "LWIP_14", "LWIP_15"};
int g_ThreadCnt;

// Takes the first free slot of a table for *handle under G_LWIPmutex:
// create(definition, name) makes the object there and names it, or gives
// NULL when the CMSIS-RTOS layer refuses (a task still waits on the old
// object); the slot then stays free and the result is ERR_MEM.
template <typename Create>
err_t slotTake(MyObjSlot (&table)[LWIP_SLOTS], MyObjSlot** handle, Create create) {
  osMutexWait(G_LWIPmutex, osWaitForever);
  *handle = nullptr;
  for (int i = 0; i < LWIP_SLOTS; ++i) {
    if (table[i].SlotId != nullptr) continue;
    if (void* id = create(table[i].SlotDef, g_LWIPnames[i])) {
      table[i].SlotId = id;
      *handle = &table[i];
    }
    break;
  }
  osMutexRelease(G_LWIPmutex);
  return *handle ? ERR_OK : ERR_MEM;
}

inline osMessageQId queueOf(const sys_mbox_t* mbox) { return static_cast<osMessageQId>((*mbox)->SlotId); }
inline SemaDescr* semaOf(const MyObjSlot* slot) { return static_cast<SemaDescr*>(slot->SlotId); }

// lwIP's "no limit" (0) in CMSIS terms.
inline uint32_t limitOf(uint32_t ms) { return ms == 0 ? osWaitForever : ms; }

void LWIPthread(void const* argument) {
  const MyThread* r = static_cast<const MyThread*>(argument);
  G_OStaskNow->TaskName = r->ThreadName;
  r->ThreadFct(r->ThreadArg);
  for (;;) osThreadTerminate(G_OStaskNow);
}

} // namespace

extern "C" {

void sys_init(void) {
  G_LWIPmutex = osMutexCreate(osMutex(G_LWIPmutex));
  g_ThreadCnt = 0;
}

// ---- Mailboxes -----------------------------------------------------------------

err_t sys_mbox_new(sys_mbox_t* mbox, int) {
  return slotTake(g_MyMsgQ, mbox, [](const void* def, const char* name) -> void* {
    osMessageQId q = osMessageCreate(static_cast<const osMessageQDef_t*>(def), nullptr);
    if (q) q->MbxName = name;
    return q;
  });
}

void sys_mbox_free(sys_mbox_t* mbox) { (*mbox)->SlotId = nullptr; }

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
  osMessagePut(queueOf(mbox), reinterpret_cast<MbxWord>(msg), osWaitForever);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
  return osMessagePut(queueOf(mbox), reinterpret_cast<MbxWord>(msg), 0) == osOK ? ERR_OK : ERR_MEM;
}

// At interrupt level the kernel queues the put and reports it done; a queue
// still full when the request is carried out drops the message.
err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) { return sys_mbox_trypost(mbox, msg); }

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
  uint32_t t0 = G_OStimCnt;
  osEvent ev = osMessageGet(queueOf(mbox), limitOf(timeout));
  if (ev.status != osEventMessage) {
    LWIPstore(msg, nullptr);
    return SYS_ARCH_TIMEOUT;
  }
  LWIPstore(msg, ev.value.p);
  return LWIPwaited(t0);
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
  osEvent ev = osMessageGet(queueOf(mbox), 0);
  if (ev.status != osEventMessage) {
    LWIPstore(msg, nullptr);
    return SYS_MBOX_EMPTY;
  }
  LWIPstore(msg, ev.value.p);
  return 0;
}

// ---- Semaphores ----------------------------------------------------------------

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
  return slotTake(g_MySema, sem, [count](const void* def, const char* name) -> void* {
    osSemaphoreId s = osSemaphoreCreate(static_cast<const osSemaphoreDef_t*>(def), count + LWIP_SEM_EXTRA);
    if (s == nullptr) return nullptr;
    for (int i = 0; i < LWIP_SEM_EXTRA; ++i) osSemaphoreWait(s, 0);
    s->SemaName = name;
    return s;
  });
}

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout) {
  if (timeout == 0) {
    osMutexWait(G_LWIPmutex, osWaitForever);
    osMutexRelease(G_LWIPmutex);
  }
  uint32_t t0 = G_OStimCnt;
  if (osSemaphoreWait(semaOf(*sem), limitOf(timeout)) <= 0) return SYS_ARCH_TIMEOUT;
  return LWIPwaited(t0);
}

// At the maximum the release is refused and the signal lost.
void sys_sem_signal(sys_sem_t* sem) { osSemaphoreRelease(semaOf(*sem)); }

void sys_sem_free(sys_sem_t* sem) { (*sem)->SlotId = nullptr; }

// ---- Mutexes -------------------------------------------------------------------

err_t sys_mutex_new(sys_mutex_t* mutex) {
  return slotTake(g_MyMutex, mutex, [](const void* def, const char* name) -> void* {
    osMutexId m = osMutexCreate(static_cast<const osMutexDef_t*>(def));
    if (m) m->SemaName = name;
    return m;
  });
}

void sys_mutex_lock(sys_mutex_t* mutex) { osMutexWait(semaOf(*mutex), osWaitForever); }

void sys_mutex_unlock(sys_mutex_t* mutex) { osMutexRelease(semaOf(*mutex)); }

void sys_mutex_free(sys_mutex_t* mutex) { (*mutex)->SlotId = nullptr; }

// ---- Threads and protection ------------------------------------------------------

// The thread starts at osPriorityIdle, so it cannot run before its record
// is filled and its priority set: its creators are all more urgent.
sys_thread_t sys_thread_new(const char* name, lwip_thread_fn thread, void* arg, int stacksize, int prio) {
  if (stacksize > LWIP_STACK_MAX) OSfatal(OS_FATAL_NET_STACK);
  osMutexWait(G_LWIPmutex, osWaitForever);
  int c = g_ThreadCnt < LWIP_MAX_TASK ? g_ThreadCnt++ : -1;
  osMutexRelease(G_LWIPmutex);
  if (c < 0) OSfatal(OS_FATAL_NET_FULL);
  MyThread* r = &G_MyThread[c];
  osThreadId id = osThreadCreate(osThread(LWIPthread), r);
  if (id == nullptr) OSfatal(OS_FATAL_NET_FULL);
  *r = {thread, arg, name};
  LWIPthreadMade(name, id);
  osThreadSetPriority(id, static_cast<osPriority>(static_cast<int16_t>(prio)));
  return r;
}

sys_prot_t sys_arch_protect(void) {
  osMutexWait(G_LWIPmutex, osWaitForever);
  return 0;
}

void sys_arch_unprotect(sys_prot_t) { osMutexRelease(G_LWIPmutex); }

} // extern "C"
