// Mutexes and semaphores: creation and re-creation from definitions,
// ownership and recursion, counts and their maximum, timed and blocking waits.
#include "ctest.h"

namespace {

osMutexDef(Lock);
osMutexDef(Awaited);
osSemaphoreDef(Tokens);
osSemaphoreDef(Full);
osSemaphoreDef(Gate);
osSemaphoreDef(Burst);

osMutexId g_mtx;
osSemaphoreId g_sem;
int g_got;
osStatus g_st;

} // namespace

TEST(Create, FreshMadeAndBrokenDefinitions) {
  CTrun([] {
    osMutexDef_t m = {"m", OS_MTX_MAGIC_NEW, {}};
    osSemaphoreDef_t s = {0, "s", OS_SEM_MAGIC_NEW, {}};
    EXPECT_EQ(osMutexCreate(&m), &m.MtxSema);
    EXPECT_EQ(m.MtxMagic, OS_MTX_MAGIC_MADE);
    EXPECT_EQ(m.MtxSema.Count, 1);
    EXPECT_STREQ(m.MtxSema.SemaName, "m");
    EXPECT_EQ(osSemaphoreCreate(&s, 4), &s.SemSema);
    EXPECT_EQ(s.SemMagic, OS_SEM_MAGIC_MADE);
    EXPECT_EQ(s.SemMax, 4);

    osMutexDef_t badM = {"m", 0x1234, {}};
    osSemaphoreDef_t badS = {0, "s", OS_SEM_MAGIC_MADE + 7, {}};
    EXPECT_EQ(osMutexCreate(nullptr), nullptr);
    EXPECT_EQ(osMutexCreate(&badM), nullptr);
    EXPECT_EQ(osSemaphoreCreate(nullptr, 1), nullptr);
    EXPECT_EQ(osSemaphoreCreate(&badS, 1), nullptr);
    EXPECT_EQ(osSemaphoreCreate(&s, -1), nullptr);
    EXPECT_EQ(s.SemMax, 4) << "a refused creation changes nothing";
  });
}

TEST(Mutex, OwnershipAndRecursion) {
  CTrun([] {
    g_mtx = osMutexCreate(osMutex(Lock));
    ASSERT_NE(g_mtx, nullptr);
    struct Step {
      bool other; // done by another thread
      bool lock;  // lock with 0 ms, else release
      osStatus status;
    };
    const Step steps[] = {
        {false, false, osErrorResource}, // releasing a free mutex
        {false, true, osOK},
        {false, true, osOK},             // the owner locks again
        {true, true, osErrorResource},
        {true, false, osErrorResource},  // not the owner
        {false, false, osOK},
        {true, true, osErrorResource},   // still held once
        {false, false, osOK},
        {true, true, osOK},              // free at last
        {false, false, osErrorResource},
    };
    int i = 0;
    for (const Step& s : steps) {
      static bool lock;
      lock = s.lock;
      auto act = [] { g_st = lock ? osMutexWait(g_mtx, 0) : osMutexRelease(g_mtx); };
      if (s.other) {
        CTother(act);
      } else {
        act();
      }
      EXPECT_EQ(g_st, s.status) << "step " << i;
      ++i;
    }
  });
}

TEST(Mutex, TimedAndBlockingWaits) {
  CTrun([] {
    g_mtx = osMutexCreate(osMutex(Lock));
    CTother([] {
      osMutexWait(g_mtx, osWaitForever);
      osDelay(50); // holds it for 10 ticks
      osMutexRelease(g_mtx);
    });
    uint32_t start = CTnow();
    EXPECT_EQ(osMutexWait(g_mtx, 10), osErrorTimeoutResource);
    EXPECT_EQ(CTnow() - start, 2u);
    EXPECT_EQ(osMutexWait(g_mtx, osWaitForever), osOK);
    EXPECT_EQ(g_mtx->Owner, G_OStaskNow);
    EXPECT_EQ(osMutexRelease(g_mtx), osOK);
  });
}

TEST(Mutex, RecreatedOnlyWhileNobodyWaits) {
  CTrun([] {
    g_mtx = osMutexCreate(osMutex(Awaited));
    ASSERT_EQ(osMutexWait(g_mtx, 0), osOK);
    osThreadId t = CTother([] { g_st = osMutexWait(g_mtx, osWaitForever); });
    EXPECT_EQ(osMutexCreate(osMutex(Awaited)), nullptr);
    EXPECT_EQ(g_mtx->BlockList, t) << "the waiter stays";
    EXPECT_EQ(osMutexRelease(g_mtx), osOK);
    CTticks(1);
    EXPECT_EQ(g_st, osOK);
    EXPECT_EQ(osMutexCreate(osMutex(Awaited)), g_mtx);
    EXPECT_EQ(g_mtx->Count, 1);
  });
}

TEST(Semaphore, CountsDownAndUpToItsMaximum) {
  CTrun([] {
    osSemaphoreId s = osSemaphoreCreate(osSemaphore(Tokens), 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(osSemaphoreRelease(s), osErrorResource) << "at its maximum";
    const int32_t waits[] = {2, 1, 0};
    for (int32_t w : waits) EXPECT_EQ(osSemaphoreWait(s, 0), w);
    EXPECT_EQ(osSemaphoreRelease(s), osOK);
    EXPECT_EQ(osSemaphoreWait(s, 0), 1);
    uint32_t start = CTnow();
    EXPECT_EQ(osSemaphoreWait(s, 10), 0);
    EXPECT_EQ(CTnow() - start, 2u);

    osSemaphoreId f = osSemaphoreCreate(osSemaphore(Full), 3);
    EXPECT_EQ(osSemaphoreRelease(f), osErrorResource);
    EXPECT_EQ(f->Count, 3);
  });
}

TEST(Semaphore, BlockedWaitGetsTheReleasedToken) {
  CTrun([] {
    g_sem = osSemaphoreCreate(osSemaphore(Gate), 1);
    ASSERT_EQ(osSemaphoreWait(g_sem, 0), 1);
    g_got = -2;
    osThreadId t = CTother([] { g_got = osSemaphoreWait(g_sem, osWaitForever); });
    EXPECT_EQ(g_got, -2) << "blocked";
    EXPECT_EQ(osSemaphoreCreate(osSemaphore(Gate), 1), nullptr) << "a thread waits on it";
    EXPECT_EQ(g_sem->BlockList, t);
    EXPECT_EQ(osSemaphoreRelease(g_sem), osOK);
    CTticks(1);
    EXPECT_EQ(g_got, 1);
    EXPECT_EQ(g_sem->Count, 0);
    EXPECT_EQ(osSemaphoreCreate(osSemaphore(Gate), 1), g_sem);
    EXPECT_EQ(g_sem->Count, 1);
  });
}

// Releases at interrupt level. With the kernel idle each one is carried out
// at once, so the maximum holds there as at task level. Made while a
// task-level call runs, they are queued: each sees the count below the
// maximum, the call carries them all out, and the next wait clamps the count.
TEST(Semaphore, ReleasesAtInterruptLevelKeepTheMaximum) {
  CTrun([] {
    g_sem = osSemaphoreCreate(osSemaphore(Burst), 2);
    ASSERT_EQ(osSemaphoreWait(g_sem, 0), 2);
    ASSERT_EQ(osSemaphoreWait(g_sem, 0), 1);
    static osStatus st[4];
    HTasIsr([] {
      for (osStatus& s : st) s = osSemaphoreRelease(g_sem);
    });
    EXPECT_EQ(st[1], osOK);
    EXPECT_EQ(st[2], osErrorResource) << "kernel idle: carried out at once";
    EXPECT_EQ(g_sem->Count, 2);
    for (int32_t w : {2, 1, 0}) EXPECT_EQ(osSemaphoreWait(g_sem, 0), w);

    G_OSstate[2] = 1; // as inside a call: the handler's releases are queued
    HTasIsr([] {
      for (osStatus& s : st) s = osSemaphoreRelease(g_sem);
    });
    EXPECT_EQ(st[3], osOK);
    EXPECT_EQ(g_sem->Count, 0) << "left to the call";
    EXPECT_EQ(osSemaphoreWait(g_sem, 0), 0) << "the call's own wait comes before the queued releases";
    EXPECT_EQ(g_sem->Count, 4);
    for (int32_t w : {2, 1, 0}) EXPECT_EQ(osSemaphoreWait(g_sem, 0), w);
  });
}
