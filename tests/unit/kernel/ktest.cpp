/*
 * Supplies kernel objects, timing and trace helpers to the kernel tests. Under OS_CONFIG_A,
 * objects come from static arrays whose counters only grow, so each test needs a fresh process;
 * otherwise the kernel's own creation calls make them. SetUp must run first, since the helpers act
 * on G_OStaskNow. TickWork leaves notes in a shared ring that TickTurns later reads back as runs.
 */
#include "ktest.h"

#include <cstdlib>

#if OS_CONFIG_A
#include "TaskRecord.h"
#include "cmsis_os.h"
#endif

// The idle ticks after which a test whose tasks all wait for ever ends.
const int HTidleLimit = 10'000'000;

namespace {

#if OS_CONFIG_A
constexpr int kPool = 12;
TaskDescr g_tasks[kPool];
uint64_t  g_stacks[kPool][4096 / 8];
int       g_taskCount;
constexpr int kSemas = 16;
SemaDescr g_semas[kSemas];
int       g_semaCount;
constexpr int kMboxes    = 8;
constexpr int kMboxWords = 64;
MboxDescr g_mboxes[kMboxes];
MbxWord   g_mboxBuf[kMboxes][kMboxWords];
int       g_mboxCount;
#endif

} // namespace

void Kernel::SetUp() {
  OSstart();
  G_OSisrTbl[0] = TIMtick;
#if OS_CONFIG_A
  Tovrin(OPER_PRIO_SET, G_OStaskNow, 0);
#endif
  ASSERT_EQ(G_OStaskNow->Prio, 0);
}

TaskDescr* KTtask(const char* name, int prio, TaskFunc fn, int start, int stack) {
#if OS_CONFIG_A
  // The stack size is in bytes, at most 4096; a thirteenth task also aborts.
  if (g_taskCount >= kPool || stack > static_cast<int>(sizeof g_stacks[0])) abort();
  int i = g_taskCount++;
  TaskDescr* t = TaskRecordInit(&g_tasks[i], name, prio, reinterpret_cast<uint32_t*>(g_stacks[i]), stack, fn);
  if (start) Tovrin(OPER_TSK_RESUME, t, 0);
  return t;
#else
  return TSKcreate(name, prio, stack, fn, start);
#endif
}

SemaDescr* KTsema(int count) {
#if OS_CONFIG_A
  if (g_semaCount >= kSemas) abort();
  SemaDescr* s = &g_semas[g_semaCount++];
#else
  SemaDescr* s = SEM__open(nullptr, 0);
#endif
  s->Count = count;
  return s;
}

SemaDescr* KTmutex(void) {
#if OS_CONFIG_A
  if (g_semaCount >= kSemas) abort();
  SemaDescr* s = &g_semas[g_semaCount++];
  s->Count = 1;
  return s;
#else
  return SEM__open(nullptr, 1);
#endif
}

MboxDescr* KTmbox(int size) {
#if OS_CONFIG_A
  // The ring takes size + 1 words, indexes 0 to size, so 63 is the largest size that fits in 64
  // words.
  if (g_mboxCount >= kMboxes || size >= kMboxWords) abort();
  int i = g_mboxCount++;
  MboxDescr* b = &g_mboxes[i];
  b->MbxBuf    = g_mboxBuf[i];
  b->MbxSize   = size;
  b->MbxWrtIdx = size;
  return b;
#else
  return MBX__open(nullptr, size);
#endif
}

void KTsleep(int n) {
  // A count left from an earlier post would end the wait at once instead of after n ticks.
  G_OStaskNow->Priv.Count = 0;
  Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, n);
}

void KTqueueRequest(void) {
  G_OSstate[2] = 1;
  HTasIsr([] { Tovrin(0, nullptr, 0); });
}

KTraiser::KTraiser(int irq, const std::atomic<int>& handled, const std::atomic<int>& calls)
    : thread_([this, irq, &handled, &calls] {
        while (!stop_) {
          // Both counters are read before the raise; read afterwards, they could already include
          // this interrupt, and the loop would wait for a change that never comes.
          const int handledBefore = handled, callsBefore = calls;
          SIMirqRaise(SIM_EXC_IRQ0 + irq);
          while ((handled == handledBefore || calls == callsBefore) && !stop_) std::this_thread::yield();
        }
      }) {}

KTraiser::~KTraiser() {
  // Set before the join, because both loops in the thread end only on this flag.
  stop_ = true;
  thread_.join();
}

std::string KTnames(const TaskDescr* first) {
  std::string s;
  for (const TaskDescr* t = first; t; t = t->Next) {
    if (!s.empty()) s += ' ';
    s += t->TaskName;
  }
  return s;
}

std::string KTstarving(void) {
  std::string s;
#if OS_ROUND_ROBIN
  TaskDescr* prev = nullptr;
  for (TaskDescr* t = g_StrvList; t; t = t->StrvNext) {
    if (prev) {
      EXPECT_EQ(t->StrvPrev, prev) << "broken back link at " << t->TaskName;
    }
    if (!s.empty()) s += ' ';
    s += std::string(t->TaskName) + ":" + std::to_string(t->StrvState);
    prev = t;
  }
  if (g_StrvList) {
    EXPECT_EQ(g_StrvList->StrvTail, prev) << "StrvTail is not the last task";
  }
#endif
  return s;
}

namespace {
// The task that took each tick, by tick number.
char g_tickOwner[4096];
} // namespace

void TickWork(int ticks) {
  for (int i = 0; i < ticks; ++i) {
    // Noted before the advance, so the tick is credited to the task that used it. Only the latest
    // 4096 ticks are kept.
    g_tickOwner[G_OStimCnt % sizeof g_tickOwner] = G_OStaskNow->TaskName[0];
    SIMtickAdvance(1);
  }
}

std::string TickTurns(uint32_t t0, int n) {
  std::string s;
  int run = 0;
  for (int i = 0; i < n; ++i) {
    char c = g_tickOwner[(t0 + i) % sizeof g_tickOwner];
    ++run;
    // A run closes at the last tick or when the next owner differs: owners X, X, Y with n = 3 give
    // "X2 Y1".
    if (i + 1 == n || g_tickOwner[(t0 + i + 1) % sizeof g_tickOwner] != c) {
      if (!s.empty()) s += ' ';
      s += std::string(1, c) + std::to_string(run);
      run = 0;
    }
  }
  return s;
}
