// lwIP's operating-system layer over the native kernel API (configuration B:
// objects and stacks from the heap).
//
// The kernel never deletes an object, but lwIP creates and frees a semaphore
// and a receive mailbox for every connection (and an accept mailbox for a
// listening one). So a freed mailbox, semaphore or mutex is parked in a table
// of 16 and handed out again at the next request it can serve: a mailbox only
// for the same capacity (emptied), a semaphore with its count set afresh.
// The kernel objects of one kind therefore never outnumber the most that
// lwIP held at once. A free into a full table is a fatal stop.
//
// Differences in meaning from lwIP's contract (see also net/ports/LwipPort.h):
//  - Milliseconds are rounded to whole 5 ms ticks: 1 or 2 ms do not wait.
//  - SYS_ARCH_PROTECT is the recursive kernel mutex "LWIP Park", for task
//    level only; configuration B has no priority inheritance.
//  - sys_thread_new takes a kernel priority (0 most urgent, 4 idle) and a
//    stack size in bytes; at most 16 lwIP threads ever exist.
//  - ERR_MEM never comes back from a creation: configuration B's heap
//    allocation stops the program itself when the heap is exhausted.
//
// Tables are read and written with interrupts off, in scans of at most 16
// entries; the kernel is called after interrupts are back on. Taking a
// parked object out and emptying a reused mailbox happen in the same section,
// so two tasks never get the same object. Only sys_sem_signal (and
// sys_mbox_trypost_fromisr) may be called at interrupt level.
#include "LwipPort.h"
#include "lwip/sys.h"

namespace {

struct ParkedMbx {
  MboxDescr* ParkMbx;  // NULL: entry free
  uint32_t   ParkSize; // capacity of the parked mailbox in messages
};

struct TaskFctArg {
  lwip_thread_fn ThreadFct; // NULL: entry free; once taken, taken for good
  void*          ThreadArg;
};

ParkedMbx  g_MbxParking[LWIP_SLOTS];
SemaDescr* g_SemParking[LWIP_SLOTS];
SemaDescr* g_MtxParking[LWIP_SLOTS];
TaskFctArg g_TaskFctArg[LWIP_SLOTS];
SemaDescr* g_LWIPmutex; // the protection lock "LWIP Park"

// The first entry of a table for which fits() holds, given to take() in the
// same interrupts-off section; NULL when none fits.
template <typename Entry, typename Fits, typename Take>
Entry* tableScan(Entry (&table)[LWIP_SLOTS], Fits fits, Take take) {
  int was = OSintCtrl(0);
  Entry* found = nullptr;
  for (Entry& e : table) {
    if (fits(e)) {
      take(e);
      found = &e;
      break;
    }
  }
  OSintCtrl(was);
  return found;
}

// A parked semaphore or mutex taken out of its table, NULL when none is.
SemaDescr* unpark(SemaDescr* (&table)[LWIP_SLOTS]) {
  SemaDescr* s = nullptr;
  tableScan(table, [](SemaDescr* e) { return e != nullptr; }, [&s](SemaDescr*& e) {
    s = e;
    e = nullptr;
  });
  return s;
}

void park(SemaDescr* (&table)[LWIP_SLOTS], SemaDescr* s) {
  if (!tableScan(table, [](SemaDescr* e) { return e == nullptr; }, [s](SemaDescr*& e) { e = s; }))
    OSfatal(OS_FATAL_NET_FULL);
}

// lwIP's milliseconds as a kernel timeout: 0 is no limit.
int ticksOf(uint32_t ms) {
  if (ms == 0) return -1;
  return static_cast<int>((2 * uint64_t{ms} + LWIP_TICK_MS) / (2 * LWIP_TICK_MS));
}

// The body of every lwIP thread: its function and argument are in the entry
// that StartArg names. A function that returns leaves the thread parked on
// its own Priv; a post there would run the function again from its start.
void TaskTrampoline(int) {
  TaskDescr* self = G_OStaskNow;
  const TaskFctArg* e = reinterpret_cast<const TaskFctArg*>(self->StartArg);
  for (;;) {
    e->ThreadFct(e->ThreadArg);
    Tovrin(OPER_SEM_WAIT, &self->Priv, -1);
  }
}

} // namespace

extern "C" {

void sys_init(void) {
  int was = OSintCtrl(0);
  for (int i = 0; i < LWIP_SLOTS; ++i) {
    g_MbxParking[i] = {};
    g_SemParking[i] = nullptr;
    g_MtxParking[i] = nullptr;
    g_TaskFctArg[i] = {};
  }
  OSintCtrl(was);
  g_LWIPmutex = SEM__open("LWIP Park", 1);
}

// ---- Mailboxes -----------------------------------------------------------------

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
  MboxDescr* b = nullptr;
  tableScan(
      g_MbxParking,
      [size](const ParkedMbx& e) { return e.ParkMbx != nullptr && e.ParkSize == static_cast<uint32_t>(size); },
      [&b](ParkedMbx& e) {
        b = e.ParkMbx;
        e.ParkMbx = nullptr;
        b->MbxRdIdx  = 0; // fresh: whatever it held is dropped
        b->MbxWrtIdx = b->MbxSize;
      });
  *mbox = b ? b : MBX__open(nullptr, size);
  return ERR_OK;
}

void sys_mbox_free(sys_mbox_t* mbox) {
  MboxDescr* b = *mbox;
  if (!tableScan(g_MbxParking, [](const ParkedMbx& e) { return e.ParkMbx == nullptr; },
                 [b](ParkedMbx& e) { e = {b, static_cast<uint32_t>(b->MbxSize)}; }))
    OSfatal(OS_FATAL_NET_FULL);
  *mbox = nullptr;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
  MBXput(*mbox, reinterpret_cast<MbxWord>(msg), -1);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
  return MBXput(*mbox, reinterpret_cast<MbxWord>(msg), 0) == 0 ? ERR_OK : ERR_MEM;
}

// At interrupt level the kernel queues the put and reports it done; a
// mailbox still full when the request is carried out drops the message.
err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) { return sys_mbox_trypost(mbox, msg); }

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
  uint32_t t0 = G_OStimCnt;
  MbxWord m = 0;
  if (MBXget(*mbox, &m, ticksOf(timeout)) != 0) {
    LWIPstore(msg, nullptr);
    return SYS_ARCH_TIMEOUT;
  }
  LWIPstore(msg, reinterpret_cast<void*>(m));
  return LWIPwaited(t0);
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
  MbxWord m = 0;
  if (MBXget(*mbox, &m, 0) != 0) {
    LWIPstore(msg, nullptr);
    return SYS_MBOX_EMPTY;
  }
  LWIPstore(msg, reinterpret_cast<void*>(m));
  return 0;
}

// ---- Semaphores ----------------------------------------------------------------

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
  SemaDescr* s = unpark(g_SemParking);
  if (s == nullptr) s = SEM__open(nullptr, 0);
  s->Count = count; // a reused one starts afresh, whatever it kept
  *sem = s;
  return ERR_OK;
}

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout) {
  uint32_t t0 = G_OStimCnt;
  if (Tovrin(OPER_SEM_WAIT, *sem, ticksOf(timeout)) != 0) return SYS_ARCH_TIMEOUT;
  return LWIPwaited(t0);
}

void sys_sem_signal(sys_sem_t* sem) { Tovrin(OPER_SEM_POST, *sem, 0); }

// The handle is left alone: lwIP invalidates it itself.
void sys_sem_free(sys_sem_t* sem) { park(g_SemParking, *sem); }

// ---- Mutexes -------------------------------------------------------------------

err_t sys_mutex_new(sys_mutex_t* mutex) {
  SemaDescr* m = unpark(g_MtxParking);
  *mutex = m ? m : SEM__open(nullptr, 1);
  return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) { Tovrin(OPER_MTX_LOCK, *mutex, -1); }

void sys_mutex_unlock(sys_mutex_t* mutex) { Tovrin(OPER_MTX_UNLOCK, *mutex, 0); }

// lwIP frees only unlocked mutexes; this one waits in the table for the
// next sys_mutex_new.
void sys_mutex_free(sys_mutex_t* mutex) { park(g_MtxParking, *mutex); }

// ---- Threads and protection ------------------------------------------------------

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn thread, void* arg, int stacksize, int prio) {
  TaskFctArg* e = tableScan(g_TaskFctArg, [](const TaskFctArg& f) { return f.ThreadFct == nullptr; },
                            [thread, arg](TaskFctArg& f) { f = {thread, arg}; });
  if (e == nullptr) OSfatal(OS_FATAL_NET_FULL);
  TaskDescr* t = TSKcreate(name, prio, stacksize, TaskTrampoline, 0);
  t->StartArg = reinterpret_cast<intptr_t>(e);
  LWIPthreadMade(name, t);
  Tovrin(OPER_TSK_RESUME, t, 0); // may run at once if more urgent than the caller
  return t;
}

sys_prot_t sys_arch_protect(void) {
  Tovrin(OPER_MTX_LOCK, g_LWIPmutex, -1);
  return 0;
}

void sys_arch_unprotect(sys_prot_t) { Tovrin(OPER_MTX_UNLOCK, g_LWIPmutex, 0); }

} // extern "C"
