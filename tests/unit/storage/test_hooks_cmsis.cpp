// The FAT library's hooks on the CMSIS-RTOS API (configuration A).
#include <gtest/gtest.h>

#include "ctest.h"
#include "ff.h"

namespace {

_SYNC_t g_Lock;

// Holds the lock for 2000 ticks, twice the 1000 ticks a contender waits, so a contender times out
// before the release.
void Holder() {
  ff_req_grant(g_Lock);
  CTticks(2000);
  ff_rel_grant(g_Lock);
}

// Starts at -1 so that a contender that has not finished is told from one that was refused with 0.
int g_Got = -1;
uint32_t g_At;

void Contender() {
  g_Got = ff_req_grant(g_Lock);
  g_At  = CTnow();
}

TEST(CmsisHooks, MountWhileAnotherTaskHoldsTheLockIsRefused) {
  CTrun([] {
    ASSERT_EQ(ff_cre_syncobj(0, &g_Lock), 1);
    CTother(Holder);
    EXPECT_EQ(ff_del_syncobj(g_Lock), 0) << "re-making the mutex would free it under its holder";
    EXPECT_EQ(g_Lock->Owner != nullptr, true);
    // Outlasts Holder's 2000 ticks, so the lock is free when it is deleted next.
    CTticks(2100);
    EXPECT_EQ(ff_del_syncobj(g_Lock), 1);
    _SYNC_t again = nullptr;
    ASSERT_EQ(ff_cre_syncobj(0, &again), 1);
    EXPECT_EQ(again, g_Lock) << "the volume's one static definition";
  });
}

TEST(CmsisHooks, LockWaitIsFiveSeconds) {
  CTrun([] {
    ASSERT_EQ(ff_cre_syncobj(0, &g_Lock), 1);
    CTother(Holder);
    uint32_t start = CTnow();
    CTother(Contender);
    CTticks(1100);
    EXPECT_EQ(g_Got, 0);
    EXPECT_EQ(g_At - start, 1000u) << "5000 ms at 5 ms a tick";
  });
}

TEST(CmsisHooks, WorkBufferWhileHoldingTheKernelMutex) {
  CTrun([] {
    ASSERT_EQ(osMutexWait(G_OSmutex, osWaitForever), osOK);
    void* block = ff_memalloc(_LFN_BUF_SIZE);
    EXPECT_NE(block, nullptr);
    ff_memfree(block);
    EXPECT_EQ(osMutexRelease(G_OSmutex), osOK);
    // A count of 1 means free: the hooks' use of the mutex inside this task's own hold left
    // nothing taken.
    EXPECT_EQ(G_OSmutex->Count, 1);
  });
}

}  // namespace
