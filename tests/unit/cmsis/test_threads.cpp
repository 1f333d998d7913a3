// Threads and time: start-up, creation from definitions, the priority
// mapping, termination, the finished-thread state, and delays in ticks.
#include "ctest.h"

#include <cstring>

namespace {

// The thread bodies here leave one word each in the trace, so a test can tell from g_trace which
// of the created threads really ran.
void PrioIdle(void const*) { tok("idle"); }
void PrioRealtime(void const*) { tok("realtime"); }
void PrioTooHigh(void const*) { tok("too-high"); }
void PrioTooLow(void const*) { tok("too-low"); }
osThreadDef(PrioIdle, osPriorityIdle, 1, 256);
osThreadDef(PrioRealtime, osPriorityRealtime, 1, 256);
osThreadDef(PrioTooHigh, static_cast<osPriority>(4), 1, 256);
osThreadDef(PrioTooLow, static_cast<osPriority>(-4), 1, 256);

// No test sets signal 0x1 on this thread, so after its first run it stays blocked, neither
// finished nor parked, until it is terminated.
void Single(void const*) { osSignalWait(0x1, osWaitForever); }
osThreadDef(Single, osPriorityHigh, 1, 256);

void Twin(void const*) { osSignalWait(0x1, osWaitForever); }
osThreadDef(Twin, osPriorityLow, 2, 512);

void Urgent(void const*) { tok("urgent"); }
osThreadDef(Urgent, osPriorityHigh, 1, 256);
void Lax(void const*) { tok("lax"); }
osThreadDef(Lax, osPriorityLow, 1, 256);

const void* g_arg;
int g_runs;
// Returns instead of looping, which is what puts the thread into the finished state. g_runs shows
// whether the function was ever entered a second time.
void Returner(void const* arg) {
  g_arg = arg;
  ++g_runs;
}
osThreadDef(Returner, osPriorityHigh, 1, 256);

int g_count;
// A delay of 5 ms is one tick, so g_count grows by about one per tick for as long as the thread
// lives.
void Counter(void const*) {
  for (;;) {
    ++g_count;
    osDelay(5);
  }
}
osThreadDef(Counter, osPriorityHigh, 1, 256);

} // namespace

TEST(Threads, StartParksTheStartupTaskAndRunsTheMainThread) {
  CTrun([] {
    CTticks(1); // the start-up task was preempted by the main thread before it parked
    EXPECT_STREQ(G_OStaskNow->TaskName, "TestMain");
    EXPECT_EQ(G_OStaskNow->Prio, 0);
    EXPECT_EQ(G_VavuEve->Prio, 3) << "the start-up task stays at osPriorityNormal";
    EXPECT_TRUE(TSKparked(G_VavuEve));
    EXPECT_EQ(G_OSmutex, &os_mutex_def_G_OSmutex.MtxSema);
  });
}

TEST(Threads, CreationMapsPrioritiesAndRefusesOutOfRange) {
  CTrun([] {
    struct Case {
      const osThreadDef_t* def;
      int level; // -1: refused
    };
    // The level is 3 minus the CMSIS priority: osPriorityIdle (-3) gives 6 and osPriorityRealtime
    // (3) gives 0. The values 4 and -4 lie one step outside the range and would map to -1 and 7.
    const Case cases[] = {
        {osThread(PrioIdle), 6},
        {osThread(PrioRealtime), 0},
        {osThread(PrioTooHigh), -1},
        {osThread(PrioTooLow), -1},
    };
    osThreadId made[4] = {};
    for (const Case& c : cases) {
      osThreadId t = osThreadCreate(c.def, nullptr);
      // The index comes from the element's address, so c has to stay a reference into cases; a
      // copy would have an unrelated address.
      made[&c - cases] = t;
      if (c.level < 0) {
        EXPECT_EQ(t, nullptr) << c.def->ThrdName;
        EXPECT_EQ(c.def->ThrdCreated, 0u) << c.def->ThrdName << ": a refused creation claims no slot";
      } else {
        ASSERT_NE(t, nullptr) << c.def->ThrdName;
        EXPECT_EQ(t->Prio, c.level) << c.def->ThrdName;
        EXPECT_STREQ(t->TaskName, c.def->ThrdName);
      }
    }
    // The main thread itself runs at level 0, so even the realtime thread cannot preempt it and
    // first runs when the main thread waits here.
    CTticks(1);
    // The idle-level thread is ready behind the kernel's idle task, which
    // here never gives way (the level has no round robin).
    EXPECT_EQ(g_trace, "realtime");
    EXPECT_EQ(made[0]->BlockedOn, nullptr);
  });
}

TEST(Threads, SetPriorityMapsEveryLevelAndRefusesOutOfRange) {
  CTrun([] {
    osThreadId t = osThreadCreate(osThread(Single), nullptr);
    ASSERT_NE(t, nullptr);
    CTticks(1); // it waits for a signal: not parked
    struct Case {
      int prio;
      osStatus status;
      int level;
    };
    // The order of the rows matters: the three refused values come after osPriorityRealtime, so
    // the level 0 they expect is the one that row left in place.
    const Case cases[] = {
        {osPriorityIdle, osOK, 6},        {osPriorityLow, osOK, 5},      {osPriorityBelowNormal, osOK, 4},
        {osPriorityNormal, osOK, 3},      {osPriorityAboveNormal, osOK, 2}, {osPriorityHigh, osOK, 1},
        {osPriorityRealtime, osOK, 0},    {4, osErrorValue, 0},          {-4, osErrorValue, 0},
        {100, osErrorValue, 0},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(osThreadSetPriority(t, static_cast<osPriority>(c.prio)), c.status) << c.prio;
      EXPECT_EQ(t->Prio, c.level) << c.prio;
    }
  });
}

TEST(Threads, InstancesAreUsedForGood) {
  CTrun([] {
    // Single and Twin must come with no slot claimed. Another test also creates Single, so this
    // relies on the definitions being fresh for each test.
    osThreadId a = osThreadCreate(osThread(Single), nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(osThreadCreate(osThread(Single), nullptr), nullptr);
    // Lets the thread start and block in its signal wait, so that a waiting thread is terminated
    // and not one that has never run.
    CTticks(1);
    EXPECT_EQ(osThreadTerminate(a), osOK);
    CTticks(1);
    EXPECT_EQ(osThreadCreate(osThread(Single), nullptr), nullptr) << "a terminated thread keeps its slot";

    osThreadId b = osThreadCreate(osThread(Twin), nullptr);
    osThreadId c = osThreadCreate(osThread(Twin), nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(b, c);
    EXPECT_EQ(osThreadCreate(osThread(Twin), nullptr), nullptr);
    // Each instance has its own part of the stack area (512 bytes each).
    char* area = reinterpret_cast<char*>(osThread(Twin)->ThrdStack);
    // Both threads are less urgent than the main thread and have not run yet, so StackPtr is still
    // the value set at creation. The first instance gets the lower 512 bytes, the second the
    // upper; the shared boundary area + 512 is accepted for neither.
    EXPECT_TRUE(static_cast<char*>(b->StackPtr) > area && static_cast<char*>(b->StackPtr) < area + 512);
    EXPECT_TRUE(static_cast<char*>(c->StackPtr) > area + 512 && static_cast<char*>(c->StackPtr) < area + 1024);
  });
}

TEST(Threads, DefinitionsThatAreNotOneAreRefused) {
  CTrun([] {
    EXPECT_EQ(osThreadCreate(nullptr, nullptr), nullptr);
    osThread(Urgent)->ThrdMagic = 0x12345678;
    EXPECT_EQ(osThreadCreate(osThread(Urgent), nullptr), nullptr);
    EXPECT_EQ(osThread(Urgent)->ThrdCreated, 0u);
  });
}

TEST(Threads, AMoreUrgentThreadRunsAtOnceALessUrgentOneLater) {
  CTrun([] {
    // The main thread starts at level 0, where nothing could preempt it. At level 3 it sits
    // between Urgent (level 1) and Lax (level 5), so the first creation switches threads at once
    // and the second does not.
    ASSERT_EQ(osThreadSetPriority(G_OStaskNow, osPriorityNormal), osOK);
    osThreadCreate(osThread(Urgent), nullptr);
    tok("main");
    osThreadCreate(osThread(Lax), nullptr);
    tok("main");
    CTticks(1);
    EXPECT_EQ(g_trace, "urgent main main lax");
  });
}

TEST(Threads, AFinishedThreadIsParkedForGood) {
  CTrun([] {
    int local = 0;
    osThreadId t = osThreadCreate(osThread(Returner), &local);
    ASSERT_NE(t, nullptr);
    // The main thread waits for one tick, in which Returner runs to its end; the checks below need
    // it finished.
    CTticks(1);
    EXPECT_EQ(g_arg, &local) << "the thread function receives the argument";
    EXPECT_TRUE(TSKparked(t));
    EXPECT_EQ(osSignalSet(t, 0x1), osSignalError);
    EXPECT_EQ(t->EvtRecv, 0u) << "nothing set on a finished thread";
    EXPECT_EQ(osThreadTerminate(t), osErrorResource);
    EXPECT_EQ(osThreadSetPriority(t, osPriorityLow), osErrorResource);
    // Goes straight to the kernel, past the CMSIS calls that refuse a finished thread. The thread
    // becomes ready again but must not enter its function anew.
    Tovrin(OPER_TSK_RESUME, t, 0);
    CTticks(1);
    EXPECT_EQ(g_runs, 1) << "a resumed finished thread only parks again";
    EXPECT_TRUE(TSKparked(t));
  });
}

TEST(Threads, TerminateStopsTheThread) {
  CTrun([] {
    osThreadId t = osThreadCreate(osThread(Counter), nullptr);
    CTticks(3);
    EXPECT_EQ(osThreadTerminate(t), osOK);
    CTticks(1);
    // Taken one tick after the termination. A thread still alive would add about five to it in the
    // next five ticks.
    int seen = g_count;
    CTticks(5);
    EXPECT_EQ(g_count, seen);
    EXPECT_TRUE(TSKparked(t));
    EXPECT_EQ(osThreadTerminate(t), osErrorResource);
  });
}

TEST(Time, MillisecondsToTicks) {
  struct Case {
    uint32_t ms;
    int ticks;
  };
  // A tick is 5 ms and the result is rounded to the nearest: 7 ms is 1.4 ticks and gives 1, 8 ms
  // is 1.6 and gives 2. From 4294968 ms on, a product with 1000 no longer fits 32 bits, and in the
  // last two rows even adding 2 for the rounding would wrap.
  const Case cases[] = {
      {0, 0},   {1, 0},     {2, 0},          {3, 1},          {5, 1},          {7, 1},
      {8, 2},   {10, 2},    {5000, 1000},    {4294964, 858993}, {4294967, 858993}, {100000000, 20000000},
      {0xFFFFFFFEu, 858993459}, {osWaitForever, 858993459},
  };
  for (const Case& c : cases) EXPECT_EQ(CMSISticks(c.ms), c.ticks) << c.ms << " ms";
}

TEST(Time, DelayWaitsTheConvertedTicks) {
  CTrun([] {
    struct Case {
      uint32_t ms;
      uint32_t ticks;
    };
    // Delays under half a tick return with no tick passed, yet still report osEventTimeout, the
    // normal result of osDelay.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {5, 1}, {10, 2}, {5000, 1000}};
    for (const Case& c : cases) {
      uint32_t start = CTnow();
      EXPECT_EQ(osDelay(c.ms), osEventTimeout) << c.ms << " ms";
      EXPECT_EQ(CTnow() - start, c.ticks) << c.ms << " ms";
    }
  });
}

namespace {
uint32_t g_delayMs;
bool g_delayed;
} // namespace

TEST(Time, LongDelaysStayExactAndWaitForeverWaits) {
  CTrun([] {
    struct Case {
      uint32_t ms;
      int timeout; // ticks the delay set; -1: no timeout
    };
    const Case cases[] = {{4294967, 858993}, {0xFFFFFFFEu, 858993459}, {osWaitForever, -1}};
    for (const Case& c : cases) {
      g_delayMs = c.ms;
      // Threads of earlier rounds are still in their delays and share this flag, so one of them
      // waking too early would also be noticed.
      g_delayed = false;
      uint32_t start = CTnow();
      osThreadId t = CTother([] {
        osDelay(g_delayMs);
        g_delayed = true;
      });
      CTticks(100);
      EXPECT_FALSE(g_delayed) << c.ms << " ms";
      EXPECT_EQ(t->BlockedOn, &t->Priv);
      if (c.timeout < 0) {
        EXPECT_EQ(t->TimeoutPrev, nullptr) << "no timeout";
      } else {
        EXPECT_NE(t->TimeoutPrev, nullptr) << c.ms << " ms";
        // Holds because the new thread runs and sets its timeout before CTother returns, within
        // the tick read into start. The unsigned difference stays right if the tick counter wraps.
        EXPECT_EQ(t->TimeoutExpiry - start, static_cast<uint32_t>(c.timeout)) << c.ms << " ms";
      }
    }
  });
}
