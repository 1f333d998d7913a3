// Refusals common to every call: ids that are NULL, of another kind, of a
// definition never created, or of tasks the layer did not make; and what
// each call does when made in an interrupt handler.
#include "ctest.h"

namespace {

// StMutex is created by both tests and StNever by none. StSem and StQueue stand for never-created
// objects in the first test until its refusals are done, and only then are created.
osMutexDef(StMutex);
osMutexDef(StNever);
osSemaphoreDef(StSem);
osMessageQDef(StQueue, 2, uint32_t);

// NONE matches no call's kind, so an id marked with it must be refused wherever it is tried.
enum Kind { THREAD, MUTEX, SEMAPHORE, QUEUE, NONE };

// Wraps one API call so that an id of any kind can be forced into it through a void pointer. The
// refusal value differs by call, because some return a status and others a count or a signal set.
struct IdCall {
  const char* name;
  Kind kind;
  int (*call)(void* id);
  int refused;
};

// Waits and puts use zero time, so an id accepted by mistake would fail the comparison instead of
// blocking the test.
const IdCall ID_CALLS[] = {
    {"osThreadSetPriority", THREAD,
     [](void* id) { return int(osThreadSetPriority(static_cast<osThreadId>(id), osPriorityLow)); }, osErrorParameter},
    {"osThreadTerminate", THREAD, [](void* id) { return int(osThreadTerminate(static_cast<osThreadId>(id))); },
     osErrorParameter},
    {"osSignalSet", THREAD, [](void* id) { return int(osSignalSet(static_cast<osThreadId>(id), 1)); }, osSignalError},
    {"osMutexWait", MUTEX, [](void* id) { return int(osMutexWait(static_cast<osMutexId>(id), 0)); }, osErrorParameter},
    {"osMutexRelease", MUTEX, [](void* id) { return int(osMutexRelease(static_cast<osMutexId>(id))); },
     osErrorParameter},
    {"osSemaphoreWait", SEMAPHORE, [](void* id) { return int(osSemaphoreWait(static_cast<osSemaphoreId>(id), 0)); },
     -1},
    {"osSemaphoreRelease", SEMAPHORE,
     [](void* id) { return int(osSemaphoreRelease(static_cast<osSemaphoreId>(id))); }, osErrorParameter},
    {"osMessagePut", QUEUE, [](void* id) { return int(osMessagePut(static_cast<osMessageQId>(id), 1, 0)); },
     osErrorParameter},
    {"osMessageGet", QUEUE, [](void* id) { return int(osMessageGet(static_cast<osMessageQId>(id), 0).status); },
     osErrorParameter},
};

// Interrupt-level calls, made in one handler on objects set up by the test.
osThreadId g_main, g_other;
osMutexId g_mtx;
osSemaphoreId g_sem;
osMessageQId g_q;

// The calls take no argument and use the globals above, which the test must fill before it enters
// the handler.
struct IsrCall {
  const char* name;
  int (*call)();
  int result;
};

// Order matters, as all rows run in one handler. The first seven are refused and the last four
// carried out. The queue holds 5 on entry, so the put of 7 takes the second slot and the get after
// it returns 5, leaving 7 for the test to find.
const IsrCall ISR_CALLS[] = {
    {"osThreadSetPriority", [] { return int(osThreadSetPriority(g_other, osPriorityLow)); }, osErrorISR},
    {"osThreadTerminate", [] { return int(osThreadTerminate(g_other)); }, osErrorISR},
    {"osDelay", [] { return int(osDelay(10)); }, osErrorISR},
    {"osSignalWait", [] { return int(osSignalWait(0x1, 0).status); }, osErrorISR},
    {"osMutexWait", [] { return int(osMutexWait(g_mtx, 0)); }, osErrorISR},
    {"osMutexRelease", [] { return int(osMutexRelease(g_mtx)); }, osErrorISR},
    {"osSemaphoreWait", [] { return int(osSemaphoreWait(g_sem, 0)); }, -1},
    {"osSignalSet", [] { return int(osSignalSet(g_main, 0x4)); }, 0},
    {"osSemaphoreRelease", [] { return int(osSemaphoreRelease(g_sem)); }, osOK},
    {"osMessagePut", [] { return int(osMessagePut(g_q, 7, 0)); }, osOK},
    {"osMessageGet", [] { return int(osMessageGet(g_q, 0).value.v); }, 5},
};
// Filled in the handler and compared afterwards at thread level, one slot per row.
int g_isrResults[sizeof ISR_CALLS / sizeof ISR_CALLS[0]];

} // namespace

TEST(Status, BadIdsAreRefusedByEveryCall) {
  CTrun([] {
    // Blocked for good on a signal nobody sends, so its id stays that of a live thread throughout
    // the table.
    osThreadId other = CTother([] { osSignalWait(0x1, osWaitForever); });
    struct BadId {
      const char* what;
      Kind kind;     // refused by the calls of other kinds only
      void* id;
      bool taskOnly; // a kernel task record: a thread id's type, for thread calls
    };
    // The mutex is created while this table is built, so its row, like the thread's, holds a valid
    // id that only calls of other kinds must refuse.
    const BadId bad[] = {
        {"NULL", NONE, nullptr, false},
        {"start-up task", NONE, G_VavuEve, true},
        {"start-up task's Priv", NONE, &G_VavuEve->Priv, false},
        {"idle task", NONE, TSKidle, true},
        {"mutex never created", NONE, &osMutex(StNever)->MtxSema, false},
        {"semaphore never created", NONE, &osSemaphore(StSem)->SemSema, false},
        {"queue never created", NONE, &osMessageQ(StQueue)->QueMbox, false},
        {"thread", THREAD, other, false},
        {"mutex", MUTEX, osMutexCreate(osMutex(StMutex)), false},
    };
    // A row skips the calls of its own kind, and a task record goes to thread calls only. NULL is
    // thus tried with all nine calls, the mutex with seven and the start-up task with three.
    for (const IdCall& c : ID_CALLS)
      for (const BadId& b : bad)
        if (b.kind != c.kind && (!b.taskOnly || c.kind == THREAD)) {
          EXPECT_EQ(c.call(b.id), c.refused) << c.name << " with " << b.what;
        }
    // The never-created objects become valid ids of their kinds once made.
    EXPECT_EQ(osSemaphoreWait(osSemaphoreCreate(osSemaphore(StSem), 1), 0), 1);
    EXPECT_EQ(osMessagePut(osMessageCreate(osMessageQ(StQueue), nullptr), 1, 0), osOK);
    // The thread's id still works after having been passed to the six calls of other kinds.
    EXPECT_EQ(osThreadSetPriority(other, osPriorityLow), osOK);
  });
}

TEST(Status, CallsAtInterruptLevel) {
  CTrun([] {
    g_main  = G_OStaskNow;
    g_other = CTother([] { osSignalWait(0x1, osWaitForever); });
    g_mtx   = osMutexCreate(osMutex(StMutex));
    g_sem   = osSemaphoreCreate(osSemaphore(StSem), 1);
    g_q     = osMessageCreate(osMessageQ(StQueue), nullptr);
    // Sets up states in which a wrongly executed call would show: main owns the mutex, the
    // semaphore is down to 0 and the queue holds only 5.
    ASSERT_EQ(osMutexWait(g_mtx, 0), osOK);
    ASSERT_EQ(osSemaphoreWait(g_sem, 0), 1);
    ASSERT_EQ(osMessagePut(g_q, 5, 0), osOK);

    HTasIsr([] {
      for (size_t i = 0; i < sizeof ISR_CALLS / sizeof ISR_CALLS[0]; ++i) g_isrResults[i] = ISR_CALLS[i].call();
    });
    for (size_t i = 0; i < sizeof ISR_CALLS / sizeof ISR_CALLS[0]; ++i)
      EXPECT_EQ(g_isrResults[i], ISR_CALLS[i].result) << ISR_CALLS[i].name;

    // What was refused left things alone; what was allowed took effect.
    EXPECT_EQ(g_other->Prio, 1);
    // Not parked means the refused terminate did not stop the thread, just as its unchanged
    // priority shows the refused priority change.
    EXPECT_FALSE(TSKparked(g_other));
    // A release carried out in the handler would have taken the mutex from main.
    EXPECT_EQ(g_mtx->Owner, G_OStaskNow);
    // The count was 0 before the handler, so this unit comes from its release.
    EXPECT_EQ(osSemaphoreWait(g_sem, 0), 1);
    // With zero time this succeeds only if the handler's 0x4 is already pending on the main
    // thread.
    osEvent e = osSignalWait(0x4, 0);
    EXPECT_EQ(e.status, osEventSignal);
    osEvent m = osMessageGet(g_q, 0);
    EXPECT_EQ(m.status, osEventMessage);
    EXPECT_EQ(m.value.v, 7u);
    // Empty after 7: the handler's get removed 5 and its put added a single message.
    EXPECT_EQ(osMessageGet(g_q, 0).status, osOK);
  });
}
