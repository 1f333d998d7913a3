#include "ktest.h"

#include <cstdio>
#include <cstdlib>

#if OS_CONFIG_A
#include "TaskRecord.h"
#include "cmsis_os.h"
#endif

std::string g_trace;

void tok(const std::string& s) {
  if (!g_trace.empty()) g_trace += ' ';
  g_trace += s;
}

namespace {

// Virtual time moves only while nothing else can run; a test whose tasks all
// wait for ever would spin here, so the idle task gives up after a while.
constexpr int kIdleLimit = 10'000'000;

#if OS_CONFIG_A
constexpr int kPool = 12;
TaskDescr g_tasks[kPool];
uint64_t  g_stacks[kPool][4096 / 8];
int       g_taskCount;
SemaDescr g_semas[16];
int       g_semaCount;
MboxDescr g_mboxes[8];
MbxWord   g_mboxBuf[8][64];
int       g_mboxCount;
#endif

} // namespace

extern "C" void IdleTask(int) {
  for (int i = 0; i < kIdleLimit; ++i) SIMtickAdvance(1);
  fprintf(stderr, "idle task ran away: every task waits for ever\n");
  _Exit(3);
}

extern "C" void TIMcallBack(void) {}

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
  SemaDescr* s = &g_semas[g_semaCount++];
#else
  SemaDescr* s = SEM__open(nullptr, 0);
#endif
  s->Count = count;
  return s;
}

SemaDescr* KTmutex(void) {
#if OS_CONFIG_A
  SemaDescr* s = &g_semas[g_semaCount++];
  s->Count = 1;
  return s;
#else
  return SEM__open(nullptr, 1);
#endif
}

MboxDescr* KTmbox(int size) {
#if OS_CONFIG_A
  if (size >= 64) abort();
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
  G_OStaskNow->Priv.Count = 0;
  Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, n);
}

namespace {
void (*g_isrFn)(void);
void isrTrampoline(void) { g_isrFn(); }
constexpr int kTestIrq = 5;
} // namespace

void KTasIsr(void (*fn)(void)) {
  g_isrFn = fn;
  G_OSisrTbl[kTestIrq + 1] = isrTrampoline;
  SIMirqRaise(SIM_EXC_IRQ0 + kTestIrq);
}

bool KTparked(const TaskDescr* t) {
  return t->BlockedOn == &t->Priv && t->EvtAND == 0 && t->TimeoutPrev == nullptr;
}

std::string KTnames(const TaskDescr* first) {
  std::string s;
  for (const TaskDescr* t = first; t; t = t->Next) {
    if (!s.empty()) s += ' ';
    s += t->TaskName;
  }
  return s;
}
