// The FAT library's hooks on the native kernel API (configuration B).
#include <gtest/gtest.h>

#include "SdFixture.h"
#include "ff.h"

namespace {

// Counts the kernel's list of mutexes, so that a test can tell a reused mutex from an additional
// one.
int MutexCount() {
  int n = 0;
  for (SemaDescr* s = g_MutexList; s != nullptr; s = s->SemaNext) ++n;
  return n;
}

_SYNC_t g_Lock;
int     g_Got = -1;

void Holder(int) {
  ff_req_grant(g_Lock);
  KTsleep(2000);
  ff_rel_grant(g_Lock);
  // Parks the task on its own semaphore without a time limit, so that the task function does not
  // return.
  Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, -1);
}

void Contender(int) {
  g_Got = ff_req_grant(g_Lock);
  tok("C" + std::to_string(g_Got) + "@" + std::to_string(G_OStimCnt));
  Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, -1);
}

TEST_F(Kernel, EveryMountOfTheVolumeTakesTheSameMutex) {
  _SYNC_t first = nullptr, again = nullptr;
  ASSERT_EQ(ff_cre_syncobj(0, &first), 1);
  // Counted after the first creation, so the second one must add nothing to the list.
  int mutexes = MutexCount();
  EXPECT_EQ(ff_del_syncobj(first), 1);
  ASSERT_EQ(ff_cre_syncobj(0, &again), 1);
  EXPECT_EQ(again, first);
  EXPECT_EQ(MutexCount(), mutexes);
}

TEST_F(Kernel, LockHeldByAnotherTask) {
  ASSERT_EQ(ff_cre_syncobj(0, &g_Lock), 1);
  KTtask("Holder", 1, Holder);
  // Lets Holder run and take the lock before the delete is tried.
  KTrun(1);
  EXPECT_EQ(ff_del_syncobj(g_Lock), 0) << "the volume may not change hands now";
  uint32_t start = G_OStimCnt;
  KTtask("Contender", 2, Contender);
  // 1100 ticks cover the contender's 1000-tick wait but end before Holder's 2000; the 1000 ticks
  // after that take the total to 2101, past the release.
  KTrun(1100);
  EXPECT_EQ(g_trace, "C0@" + std::to_string(start + _FS_TIMEOUT)) << "FR_TIMEOUT after 1000 ticks";
  KTrun(1000);
  EXPECT_EQ(ff_del_syncobj(g_Lock), 1) << "free again";
}

TEST_F(Kernel, WorkBufferWhileHoldingTheKernelMutex) {
  ASSERT_EQ(KTlock(G_OSmutex, -1), 0);
  void* block = ff_memalloc(_LFN_BUF_SIZE);
  EXPECT_NE(block, nullptr);
  ff_memfree(block);
  EXPECT_EQ(G_OSmutex->Owner, G_OStaskNow);
  EXPECT_EQ(KTunlock(G_OSmutex), 0);
  EXPECT_EQ(G_OSmutex->Count, 1) << "the hooks gave back what they took";
}

}  // namespace
