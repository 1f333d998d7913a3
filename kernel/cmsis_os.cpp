// CMSIS-RTOS layer over the kernel: each call checks its id and context and
// maps onto one kernel operation (see cmsis_os.h for the differences in
// meaning). Nothing here allocates; the definitions hold everything.
//
// Locks: the slots of a thread definition are set up and claimed with
// interrupts masked, so two creators never share a slot; a semaphore wait
// marks the kernel busy (G_OSstate[2]) before it clamps and reads the count,
// so no interrupt-exit pass can let another task take tokens in between.
#include "cmsis_os.h"

#include <stddef.h>
#include <string.h>

// The layouts that ids rely on: the record right after its magic word; a
// thread's function two words before its record, a semaphore's maximum three.
static_assert(offsetof(ThreadSlot, SlotTask) == offsetof(ThreadSlot, SlotMagic) + sizeof(OSmagicWord));
static_assert(offsetof(ThreadSlot, SlotTask) == 2 * sizeof(OSmagicWord));
static_assert(offsetof(osMutexDef_t, MtxSema) == offsetof(osMutexDef_t, MtxMagic) + sizeof(OSmagicWord));
static_assert(offsetof(osSemaphoreDef_t, SemSema) == offsetof(osSemaphoreDef_t, SemMagic) + sizeof(OSmagicWord));
static_assert(offsetof(osSemaphoreDef_t, SemSema) - offsetof(osSemaphoreDef_t, SemMax) == 3 * sizeof(OSmagicWord));
static_assert(offsetof(osMessageQDef_t, QueMbox) == offsetof(osMessageQDef_t, QueMagic) + sizeof(OSmagicWord));
static_assert(sizeof(OSmagicWord) == sizeof(void*));

namespace {

constexpr int      PRIO_OFFSET = 3;          // kernel level = 3 - CMSIS priority
constexpr uint32_t TICK_MS     = 5;          // every CMSIS-RTOS program ticks at 200 Hz
constexpr uint32_t ANY_SIGNAL  = 0x7FFFFFFF; // bits 0 to 30; bit 31 is never a signal

// The largest conversion must fit the kernel's signed timeout.
static_assert((2 * uint64_t{UINT32_MAX} + TICK_MS) / (2 * TICK_MS) <= uint64_t{INT32_MAX});

inline bool inHandler() { return G_OSstate[0] != 0; }

inline bool idValid(const void* id, OSmagicWord magic) {
  return id != nullptr && static_cast<const OSmagicWord*>(id)[-1] == magic;
}

// The kernel's own tasks are the only task records that no slot holds; they
// are refused before the word in front of them, outside any record, is read.
inline bool threadValid(const TaskDescr* t) {
  return t != G_VavuEve && t != TSKidle && idValid(t, OS_SLOT_MAGIC_USED);
}

template <typename Def, typename Rec>
inline Def* defOf(Rec* rec, size_t offset) {
  return reinterpret_cast<Def*>(reinterpret_cast<char*>(rec) - offset);
}

inline ThreadSlot* slotOf(TaskDescr* t) { return defOf<ThreadSlot>(t, offsetof(ThreadSlot, SlotTask)); }

inline osSemaphoreDef_t* semDefOf(osSemaphoreId s) {
  return defOf<osSemaphoreDef_t>(s, offsetof(osSemaphoreDef_t, SemSema));
}

// Kernel timeout of a call: osWaitForever waits without limit.
inline int timeoutOf(uint32_t ms) { return ms == osWaitForever ? -1 : CMSISticks(ms); }

// Status of a wait that did not get what it waited for.
inline osStatus notObtained(uint32_t ms) { return ms == 0 ? osErrorResource : osErrorTimeoutResource; }
inline osStatus noEvent(uint32_t ms) { return ms == 0 ? osOK : osEventTimeout; }

// Whether a definition may be initialised now, marking it made on first use:
// a made object only while no task waits on it (waiters is its wait header).
bool createAllowed(OSmagicWord& magic, OSmagicWord fresh, OSmagicWord made, const SemaDescr& waiters) {
  if (magic == made) return waiters.BlockList == nullptr;
  if (magic != fresh) return false;
  magic = made;
  return true;
}

// Claims the next free slot of a definition, setting the slots up on first
// use; NULL when the definition is not one or every instance is in use.
ThreadSlot* slotClaim(osThreadDef_t* d) {
  int was = OSintCtrl(0);
  if (d->ThrdMagic == OS_THRD_MAGIC_NEW) {
    d->ThrdMagic = OS_THRD_MAGIC_SET;
    for (uint32_t i = 0; i < d->ThrdInst; ++i) {
      d->ThrdSlots[i].SlotMagic = OS_SLOT_MAGIC_FREE;
      d->ThrdSlots[i].SlotFct   = d->ThrdFct;
    }
  }
  ThreadSlot* s = nullptr;
  if (d->ThrdMagic == OS_THRD_MAGIC_SET && d->ThrdCreated < d->ThrdInst) {
    s = &d->ThrdSlots[d->ThrdCreated++];
    s->SlotMagic = OS_SLOT_MAGIC_USED;
  }
  OSintCtrl(was);
  return s;
}

} // namespace

extern "C" {

int CMSISticks(uint32_t millisec) {
  // (ms + TICK_MS / 2) / TICK_MS with the half kept exact, in 64 bits.
  return static_cast<int>((2 * uint64_t{millisec} + TICK_MS) / (2 * TICK_MS));
}

// ---- Kernel start and threads ----------------------------------------------------

void osKernelStart(const osThreadDef_t* thread_def, void* argument) {
  OSstart();
  osThreadCreate(thread_def, argument);
  for (;;) Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, -1);
}

osThreadId osThreadCreate(const osThreadDef_t* thread_def, void* argument) {
  if (thread_def == nullptr) return nullptr;
  osThreadDef_t* d = const_cast<osThreadDef_t*>(thread_def);
  int prio = PRIO_OFFSET - d->ThrdPrio;
  if (prio < 0 || prio > OS_PRIO_IDLE) return nullptr; // it would index outside the ready levels
  ThreadSlot* s = slotClaim(d);
  if (s == nullptr) return nullptr;

  uint32_t k    = static_cast<uint32_t>(s - d->ThrdSlots);
  uint32_t size = d->ThrdStkSize & ~7u;
  TaskDescr* t  = &s->SlotTask;
  memset(t, 0, sizeof *t);
  t->StackPtr = OSstack(reinterpret_cast<char*>(d->ThrdStack) + k * size, static_cast<int>(size),
                        CMSIStrampoline);
  t->Prio           = prio;
  t->TaskName       = d->ThrdName;
  t->Priv.SemaName  = G_OSprivName;
  t->Priv.BlockList = t;
  t->BlockedOn      = &t->Priv;
  t->StartArg       = reinterpret_cast<intptr_t>(argument);
  Tovrin(OPER_TSK_RESUME, t, 0);
  return t;
}

void CMSIStrampoline(int) {
  TaskDescr* t = G_OStaskNow;
  slotOf(t)->SlotFct(reinterpret_cast<void*>(t->StartArg));
  for (;;) Tovrin(OPER_SEM_WAIT, &t->Priv, -1); // finished: parked for good
}

osStatus osThreadSetPriority(osThreadId thread_id, osPriority priority) {
  if (!threadValid(thread_id)) return osErrorParameter;
  if (TSKparked(thread_id)) return osErrorResource;
  if (inHandler()) return osErrorISR;
  int prio = PRIO_OFFSET - priority;
  if (prio < 0 || prio > OS_PRIO_IDLE) return osErrorValue;
  Tovrin(OPER_PRIO_SET, thread_id, prio);
  return osOK;
}

osStatus osThreadTerminate(osThreadId thread_id) {
  if (!threadValid(thread_id)) return osErrorParameter;
  if (TSKparked(thread_id)) return osErrorResource;
  if (inHandler()) return osErrorISR;
  Tovrin(OPER_TSK_SUSPEND, thread_id, -1);
  return osOK;
}

osStatus osDelay(uint32_t millisec) {
  if (inHandler()) return osErrorISR;
  Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, timeoutOf(millisec));
  return osEventTimeout;
}

// ---- Signals -------------------------------------------------------------------------

int32_t osSignalSet(osThreadId thread_id, int32_t signals) {
  if (!threadValid(thread_id) || TSKparked(thread_id) || signals < 0) return osSignalError;
  int was = OSintCtrl(0);
  int32_t previous = static_cast<int32_t>(thread_id->EvtRecv | thread_id->EvtGot);
  OSintCtrl(was);
  Tovrin(OPER_EVT_SET, thread_id, signals);
  return previous;
}

osEvent osSignalWait(int32_t signals, uint32_t millisec) {
  osEvent ev{};
  if (signals < 0) {
    ev.status = osErrorValue;
    return ev;
  }
  if (inHandler()) {
    ev.status = osErrorISR;
    return ev;
  }
  int timeout = timeoutOf(millisec);
  uint32_t want = signals == 0 ? ANY_SIGNAL : static_cast<uint32_t>(signals);
  TaskDescr* c = G_OStaskNow;

  // The kernel releases a wait on EvtRecv alone and moves every received bit
  // into EvtGot; bits a previous wait left there must count again, or a
  // signal that arrived during another wait would be lost.
  int was = OSintCtrl(0);
  c->EvtRecv |= c->EvtGot;
  c->EvtGot = 0;
  OSintCtrl(was);

  c->Priv.Count = 0;
  c->EvtAND = want;
  c->EvtOR  = signals == 0 ? ANY_SIGNAL : 0;
  if (Tovrin(OPER_EVT_WAIT, &c->Priv, timeout) != 0) {
    ev.status = noEvent(millisec);
    return ev;
  }
  was = OSintCtrl(0);
  uint32_t matched = want & (c->EvtGot | c->EvtRecv);
  c->EvtRecv &= ~matched;
  c->EvtGot &= ~matched;
  OSintCtrl(was);
  ev.status        = osEventSignal;
  ev.value.signals = static_cast<int32_t>(matched);
  return ev;
}

// ---- Mutexes -----------------------------------------------------------------------

osMutexId osMutexCreate(const osMutexDef_t* mutex_def) {
  if (mutex_def == nullptr) return nullptr;
  osMutexDef_t* d = const_cast<osMutexDef_t*>(mutex_def);
  if (!createAllowed(d->MtxMagic, OS_MTX_MAGIC_NEW, OS_MTX_MAGIC_MADE, d->MtxSema)) return nullptr;
  memset(&d->MtxSema, 0, sizeof d->MtxSema);
  d->MtxSema.Count    = 1;
  d->MtxSema.SemaName = d->MtxName;
  return &d->MtxSema;
}

osStatus osMutexWait(osMutexId mutex_id, uint32_t millisec) {
  if (!idValid(mutex_id, OS_MTX_MAGIC_MADE)) return osErrorParameter;
  if (inHandler()) return osErrorISR;
  if (Tovrin(OPER_MTX_LOCK, mutex_id, timeoutOf(millisec)) != 0) return notObtained(millisec);
  return osOK;
}

osStatus osMutexRelease(osMutexId mutex_id) {
  if (!idValid(mutex_id, OS_MTX_MAGIC_MADE)) return osErrorParameter;
  if (inHandler()) return osErrorISR;
  if (mutex_id->Owner != G_OStaskNow) return osErrorResource;
  return Tovrin(OPER_MTX_UNLOCK, mutex_id, 0) == 0 ? osOK : osErrorResource;
}

// ---- Semaphores ----------------------------------------------------------------------

osSemaphoreId osSemaphoreCreate(const osSemaphoreDef_t* semaphore_def, int32_t count) {
  if (semaphore_def == nullptr || count < 0) return nullptr;
  osSemaphoreDef_t* d = const_cast<osSemaphoreDef_t*>(semaphore_def);
  if (!createAllowed(d->SemMagic, OS_SEM_MAGIC_NEW, OS_SEM_MAGIC_MADE, d->SemSema)) return nullptr;
  memset(&d->SemSema, 0, sizeof d->SemSema);
  d->SemSema.Count    = count;
  d->SemSema.SemaName = d->SemName;
  d->SemMax           = count;
  return &d->SemSema;
}

int32_t osSemaphoreWait(osSemaphoreId semaphore_id, uint32_t millisec) {
  if (!idValid(semaphore_id, OS_SEM_MAGIC_MADE) || inHandler()) return -1;
  int timeout = timeoutOf(millisec);
  int max = semDefOf(semaphore_id)->SemMax;
  // Kernel busy from here to the wait: no interrupt-exit pass can run
  // another task between the clamp, the read and the take.
  G_OSstate[2] = 1;
  __asm__ volatile("" ::: "memory");
  if (semaphore_id->Count > max) semaphore_id->Count = max; // releases queued at interrupt level overshoot
  int n = semaphore_id->Count;
  if (Tovrin(OPER_SEM_WAIT, semaphore_id, timeout) != 0) return 0;
  return n == 0 ? 1 : n; // n 0: it waited and got the token
}

osStatus osSemaphoreRelease(osSemaphoreId semaphore_id) {
  if (!idValid(semaphore_id, OS_SEM_MAGIC_MADE)) return osErrorParameter;
  if (semaphore_id->Count >= semDefOf(semaphore_id)->SemMax) return osErrorResource;
  Tovrin(OPER_SEM_POST, semaphore_id, 0);
  return osOK;
}

// ---- Message queues -------------------------------------------------------------------

osMessageQId osMessageCreate(const osMessageQDef_t* queue_def, osThreadId) {
  if (queue_def == nullptr) return nullptr;
  osMessageQDef_t* d = const_cast<osMessageQDef_t*>(queue_def);
  if (!createAllowed(d->QueMagic, OS_QUE_MAGIC_NEW, OS_QUE_MAGIC_MADE, d->QueMbox.MbxSema)) return nullptr;
  MboxDescr* b = &d->QueMbox;
  memset(b, 0, sizeof *b);
  b->MbxBuf           = d->QueBuf;
  b->MbxSize          = static_cast<int>(d->QueSize);
  b->MbxWrtIdx        = b->MbxSize; // read index 0: empty
  b->MbxSema.SemaName = d->QueName;
  b->MbxName          = d->QueName;
  return b;
}

osStatus osMessagePut(osMessageQId queue_id, MbxWord info, uint32_t millisec) {
  if (!idValid(queue_id, OS_QUE_MAGIC_MADE)) return osErrorParameter;
  if (MBXput(queue_id, info, timeoutOf(millisec)) != 0) return notObtained(millisec);
  return osOK;
}

osEvent osMessageGet(osMessageQId queue_id, uint32_t millisec) {
  osEvent ev{};
  if (!idValid(queue_id, OS_QUE_MAGIC_MADE)) {
    ev.status = osErrorParameter;
    return ev;
  }
  MbxWord m = 0;
  if (MBXget(queue_id, &m, timeoutOf(millisec)) != 0) {
    ev.status = noEvent(millisec);
    return ev;
  }
  ev.status  = osEventMessage;
  ev.value.p = reinterpret_cast<void*>(m);
  return ev;
}

} // extern "C"
