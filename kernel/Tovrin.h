// Tovrin: the kernel's public interface.
//
// A small preemptive kernel with fixed priorities (0 is the most urgent).
// Nearly every service goes through one function, Tovrin(Oper, Obj, Arg):
// Oper is a set of operation bits, Obj the object they act on and Arg a
// timeout, a priority, a bit mask or a message. A blocking service returns 0
// when done and 1 when it would have to wait with Arg 0, or when its wait
// timed out. Timeouts are in ticks: negative waits for ever, 0 does not wait.
//
// All lists are intrusive: the links live inside these records, and nothing
// here allocates except the object creation of configuration B. The records
// are plain data that programs may read; changes go through Tovrin and the
// functions below. The port relies on StackPtr being the first word of a task
// record, and on G_OSstate, G_OSisrTbl and G_OStaskNow (see TovrinPort.h).
#ifndef TOVRIN_H
#define TOVRIN_H

#include <stddef.h>
#include <stdint.h>

#include "TovrinConfig.h"

extern "C" {

struct TaskDescr;

// A task function receives the result of the kernel call after which it was
// (re)started: 0 for a task started or resumed the normal way.
typedef void (*TaskFunc)(int);

// A message word of a mailbox: 32 bits on the target. On the host it is
// pointer-sized, so layers that pass pointers through mailboxes work there too.
typedef uintptr_t MbxWord;

// A semaphore, a mutex, a task's private semaphore or a mailbox's wait header.
struct SemaDescr {
  TaskDescr*  BlockList; // first blocked task; linked by Next/Prev in priority order
  TaskDescr*  Owner;     // mutex: the holder, NULL when free
  SemaDescr*  HeldNext;  // mutex: next mutex held by the same owner
  const char* SemaName;  // name, G_OSnoName when unnamed, "Priv" in a task
  SemaDescr*  SemaNext;  // link in g_SemaList or g_MutexList, newest first
  int         Count;     // semaphore: tokens; mutex: 1 free, 0 locked, -n nested
};

struct TaskDescr {
  void*       StackPtr;     // saved stack pointer; must stay the first field
  SemaDescr   Priv;         // private semaphore: sleeping, parking, events
  SemaDescr*  BlockedOn;    // object whose BlockList holds the task; NULL when ready
  TaskDescr*  Next;         // next in the ready level or blocked list
  TaskDescr*  Prev;         // previous in that list (not used in the first task)
  TaskDescr*  LevelTail;    // in the first task of a ready level: its last task
  const char* TaskName;
  TaskDescr*  TaskListNext; // next (older) task in g_TaskList
  SemaDescr*  MutexHeld;    // first of the mutexes held, linked by HeldNext
  intptr_t    StartArg;     // argument read by task functions and trampolines
#if OS_ROUND_ROBIN
  TaskDescr*  StrvNext;     // links in g_StrvList
  TaskDescr*  StrvPrev;
  TaskDescr*  StrvTail;     // in the first queued task: the last one
  int         StrvState;    // 0 not queued .. 5 leaving, see TovrinRoundRobin
  int         StrvPrio;     // priority when it joined the starvation queue
  int         StrvCeiling;  // most urgent priority the help may give
  int         StrvRun;      // run budget in ticks once raised
  int         StrvWait;     // ticks between two raises
#endif
  TaskDescr*  TimeoutNext;  // links in g_TimeOutList
  TaskDescr*  TimeoutPrev;  // non-NULL exactly while listed
  uint32_t    TimeoutExpiry;
  int         TimedOut;     // 1 while a timeout may still end the wait
  int         Prio;         // current priority
  int         SuspendRqst;  // suspension requested, carried out by the task itself
#if OS_ROUND_ROBIN
  unsigned    RRused;       // ticks used of the current slice
  uint32_t    RRlastTick;   // last tick counted for the task
  unsigned    RRslice;      // slice length in ticks; 0: no round robin
  int         BasePrio;     // priority set by the program, restored after inheritance
#endif
  uint32_t    EvtRecv;      // event bits received, not yet consumed
  uint32_t    EvtGot;       // event bits that released the last wait
  uint32_t    EvtAND;       // all of these needed; non-zero while a wait is pending
  uint32_t    EvtOR;        // any of these suffices
  MbxWord     MbxMsg;       // message slot while waiting on a mailbox
  uint32_t*   StackLow;     // lowest word of the own stack: the guard word
  uint32_t*   StackHigh;    // highest word; NULL: no own stack, never guard-tested
};

// A mailbox of message words.
struct MboxDescr {
  SemaDescr   MbxSema;   // wait header: waiting getters (empty) or putters (full)
  MbxWord*    MbxBuf;    // ring of MbxSize + 1 words
  const char* MbxName;
  MboxDescr*  MbxNext;   // link in g_MboxList, newest first
  int         MbxSize;   // capacity in messages
  int         MbxRdIdx;  // get index, moves down
  int         MbxWrtIdx; // put index, moves down
  int         MbxPutWait; // non-zero: the tasks in MbxSema's BlockList wait to put
};

// A kernel request made at interrupt level.
// PqArg is pointer-sized so that a message word put at interrupt level
// arrives whole on the host too (32 bits on the target, as the other two).
struct PostQueueEntry {
  intptr_t PqArg;
  int      PqOper;
  void*    PqObj;
};

// A timer of the timer service (configuration A).
struct TimerDescr {
  TimerDescr* TimerNext;
  TimerDescr* TimerPrev;   // non-NULL exactly while listed
  void*       TimerObj;    // object of the kernel operation, or word to store into
  TaskFunc    TimerFct;    // called with TimerValue when TimerOper is TIMER_CALL
  int         TimerValue;
  int         TimerOper;   // TIMER_CALL, TIMER_STORE or a kernel operation; bit 15: no action
  int         TimerPeriod; // re-arm period in ticks; below 1: one-shot
  uint32_t    TimerExpiry;
  int         TimerIncr;   // added to TimerValue after each action
};

// Operation values callers pass in Oper.
constexpr int OPER_SEM_WAIT      = 0x0002; // take a token (or sleep/park on the own Priv)
constexpr int OPER_SEM_WAIT_ALL  = 0x0003; // take a token, drop the rest
constexpr int OPER_MTX_LOCK      = 0x0007; // lock with ownership and recursion
constexpr int OPER_SEM_POST      = 0x0008; // post a token or wake the first waiter
constexpr int OPER_MTX_UNLOCK    = 0x000C; // undo one lock
constexpr int OPER_TIMEOUT_CHECK = 0x0040; // expire due timeouts (the tick's own)
constexpr int OPER_PRIO_CHANGE   = 0x0200; // change the current priority
constexpr int OPER_PRIO_SET      = 0x0201; // set the program's priority
constexpr int OPER_EVT_SET       = 0x0400; // OR bits into a task's events
constexpr int OPER_EVT_WAIT      = 0x0402; // wait for events by EvtAND/EvtOR
constexpr int OPER_MBX_PUT       = 0x0800; // issued by MBXput only
constexpr int OPER_MBX_GET       = 0x1000; // issued by MBXget only
constexpr int OPER_MBX_GET_ISR   = 0x1001; // refill after an interrupt-level get
constexpr int OPER_TSK_RESUME    = 0x2000;
constexpr int OPER_TSK_SUSPEND   = 0x2001;
constexpr int OPER_STARVE        = 0x4000; // starvation step (the tick's own)
constexpr int OPER_TIMER         = 0x8000; // timer service

// Internal step bits; callers never pass them alone.
constexpr int OPER_VARIANT    = 0x0001;
constexpr int OPER_OWNER      = 0x0004;
constexpr int OPER_TOUT_LEAVE = 0x0010;
constexpr int OPER_TOUT_ENTER = 0x0020;
constexpr int OPER_BLOCK      = 0x0080;
constexpr int OPER_READY      = 0x0100;

// Timer actions and arming (configuration A).
constexpr int TIMER_CALL     = 0x7FFF; // call TimerFct(TimerValue)
constexpr int TIMER_STORE    = 0x6EEE; // store TimerValue at TimerObj
constexpr int TIMER_NOACTION = 0x8000; // bit of TimerOper: no action when due
constexpr int OPER_TIMER_ARM = OPER_TIMER + 4; // arm for Arg ticks; OPER_TIMER + 1 stops

// The central service.
int Tovrin(int Oper, void* Obj, int Arg);

// Start-up and creation.
void OSstart(void);
[[noreturn]] void TSKstart(TaskFunc fn);
#if OS_NAME_LISTS
TaskDescr* TSKcreate(const char* name, int prio, int bytes, TaskFunc fn, int start);
SemaDescr* SEM__open(const char* name, int kind); // kind bit 0: mutex
MboxDescr* MBX__open(const char* name, int size);
TaskDescr* TSKgetID(const char* name);
#endif
int TSKstkChk(TaskDescr* task, int flag);

// A task is parked when it waits on its own Priv with no timeout and no event
// wait: created and not yet resumed, its function returned, or suspended.
inline bool TSKparked(const TaskDescr* t) {
  return t->BlockedOn == &t->Priv && t->EvtAND == 0 && t->TimeoutPrev == nullptr;
}
#if OS_HEAP
void* OS_alloc(size_t size);
#endif

// Mailboxes, from tasks and from interrupt handlers.
int MBXput(MboxDescr* mbx, MbxWord msg, int timeout);
int MBXget(MboxDescr* mbx, MbxWord* msg, int timeout);

// The tick handler: store it in G_OSisrTbl[0] before starting SysTick.
void TIMtick(void);

// Supplied by every program.
void IdleTask(int);     // body of the idle task
void TIMcallBack(void); // end of every tick, at interrupt level

// Kernel globals.
extern TaskDescr*        G_OStaskNow;  // the running task
extern volatile uint32_t G_OStimCnt;   // tick counter; compare by signed difference
extern SemaDescr*        G_OSmutex;    // kernel mutex, also the console lock
extern int               G_OSmtxOK;    // 1 once OSstart has made G_OSmutex
extern volatile int      G_OSstate[5]; // interrupt/kernel hand-shake, see TovrinPort.h
extern void (*G_OSisrTbl[OS_ISR_ENTRIES])(void); // [0] SysTick, [n+1] interrupt n
extern TaskDescr*        g_TaskRdy[OS_PRIO_IDLE + 2]; // ready levels plus sentinel
extern TaskDescr*        TSKidle;
extern TaskDescr*        g_TimeOutList;
extern volatile int      g_TimeOutChkBusy;
extern PostQueueEntry    g_PostQueue[OS_POST_QUEUE];
extern int               g_PostQueueRd;
extern volatile int      g_PostQueueWrt;
extern volatile int      g_Quiet;      // the quick pass may skip its closer look, see TovrinPass.inc
extern const char        G_OSprivName[]; // "Priv"

#if OS_NAME_LISTS
extern TaskDescr* g_TaskList;
extern SemaDescr* g_SemaList;
extern SemaDescr* g_MutexList;
extern MboxDescr* g_MboxList;
extern SemaDescr  g__OSmutex;
extern const char G_OSnoName[];    // "..."
extern const char g_OSMutexName[]; // "OSmtx"
#endif

#if OS_ROUND_ROBIN
extern TaskDescr*    g_StrvList;
extern volatile int  g_StrvHoldCnt;
extern volatile int  g_StrvRunCnt;
extern uint32_t      g_StrvTick;
#endif

#if OS_POOLS
extern TaskDescr g_TaskPool[OS_POOL_TASKS];
extern uint64_t  g_StackPool[OS_POOL_STACK / 8];
extern SemaDescr g_SemaPool[OS_POOL_SEMAS];
extern MboxDescr g_MboxPool[OS_POOL_MBOXES];
extern MbxWord   g_MboxBufPool[OS_POOL_MBOXWORDS];
extern int g_TaskIdxPool, g_StackIdxPool, g_SemaIdxPool, g_MboxIdxPool, g_MboxBufIdxPool;
#endif

#if OS_TIMER_SERVICE
extern TimerDescr*  g_TimSrvList;
extern volatile int g_TimSrvChkBusy;
#endif

#if OS_CONFIG_A
// The static start-up and idle records carry their task function behind the record.
struct TaskStatic {
  TaskDescr Task;
  TaskFunc  TaskFct;
};
extern int        G_OSstarted;
extern TaskDescr* G_VavuEve;
extern TaskStatic G_VavuEve_s_;
extern TaskStatic TSKidle_s_;
extern uint64_t   G_VavuEve__stack[1];
extern uint64_t   TSKidle__stack[OS_IDLE_STACK / 8];
#endif

} // extern "C"

#endif
