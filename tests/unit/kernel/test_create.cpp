// Object creation: lookup by name, TSKgetID, the stack check of a new task,
// stack rounding, the pools of configuration C, the heap of configuration B,
// and the fatal stop for arguments that would overrun memory.
#include "ktest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

namespace {

void Nothing(int) {}

// ---- TSKstkChk on a task that has its own stack (every configuration) ----------

struct StackCase {
  const char* name;
  int         bytes;   // asked for
  int         words;   // the task's own stack area, in words
};

class StackCheck : public Kernel, public ::testing::WithParamInterface<StackCase> {};

// The area is made and filled as on the target, its lowest word the guard.
// What TSKstkChk measures is the stack the task runs on, which on the host is
// the port's: before the task first ran, no more of it than a first frame.
TEST_P(StackCheck, AreaFilledOnlyAFirstFrameBeforeTheFirstRun) {
  const StackCase& c = GetParam();
  TaskDescr* t = KTtask("t", 1, Nothing, 0, c.bytes);
  ASSERT_NE(t->StackHigh, nullptr);
  EXPECT_EQ(t->StackHigh - t->StackLow + 1, c.words);
  EXPECT_EQ(*t->StackLow, OS_STACK_FILL);
  EXPECT_LE(TSKstkChk(t, 0), OS_FIRST_FRAME) << "never run";
  EXPECT_EQ(TSKstkChk(t, 0) + TSKstkChk(t, 1), SIM_TASK_STACK);
  EXPECT_EQ(TSKstkChk(G_OStaskNow, 0), -1) << "A&E has no stack of its own";
  EXPECT_EQ(TSKstkChk(G_OStaskNow, 1), -1);
}

INSTANTIATE_TEST_SUITE_P(Kernel, StackCheck,
                         ::testing::Values(StackCase{"frame_and_guard", OS_FIRST_FRAME + 8, 30},
                                           StackCase{"b256", 256, 64},
                                           StackCase{"b1000", 1000, 250}
#if OS_POOLS
                                           // Rounded down to whole 8-byte units.
                                           ,
                                           StackCase{"b1020_rounded", 1020, 254},
                                           StackCase{"b127_rounded", OS_FIRST_FRAME + 15, 30}
#endif
                                           ),
                         [](const auto& info) { return std::string(info.param.name); });

// A task's body that puts n bytes of its own on the stack.
template <int n>
void Uses(int) {
  char local[n];
  memset(local, 1, n);
  __asm__ volatile("" : : "r"(local) : "memory");
}

// Once a task ran, the figure is what it used: at least its locals, more for
// a task that used more. (Host handlers run on the interrupted task's stack
// and add a few KiB of their own, well below the steps here.)
TEST_F(Kernel, StackUseIsWhatTheTaskUsed) {
  const struct {
    TaskFunc body;
    int      locals;
  } tasks[] = {{Nothing, 0}, {Uses<16384>, 16384}, {Uses<65536>, 65536}};
  int before = 0;
  for (const auto& c : tasks) {
    TaskDescr* t = KTtask("t", 1, c.body, 0, 256);
    Tovrin(OPER_TSK_RESUME, t, 0);
    KTrun(1);
    int used = TSKstkChk(t, 0);
    EXPECT_GT(used, before) << c.locals;
    EXPECT_GE(used, c.locals);
    EXPECT_EQ(used + TSKstkChk(t, 1), SIM_TASK_STACK);
    before = used;
  }
}

#if OS_NAME_LISTS

// ---- Opening by name ------------------------------------------------------------

enum Kind { SEM = 0, MTX = 1, MBX = 2 };

struct Open {
  Kind        kind;
  const char* name;
  int         size; // SEM__open: the kind word; MBX__open: the capacity
};

void* Do(const Open& o) {
  if (o.kind == MBX) return MBX__open(o.name, o.size);
  return SEM__open(o.name, o.size);
}

char g_copy[] = "x"; // the same text at another address

struct NameCase {
  const char* name;
  Open        first, second;
  bool        same;  // the second open returns the first object
};

class OpenByName : public Kernel, public ::testing::WithParamInterface<NameCase> {};

TEST_P(OpenByName, ExistingOrNew) {
  const NameCase& c = GetParam();
  void* a = Do(c.first);
  void* b = Do(c.second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a == b, c.same);
  if (c.first.kind == MBX) {
    EXPECT_EQ(static_cast<MboxDescr*>(a)->MbxSize, c.first.size);
    EXPECT_EQ(g_MboxList, b) << "newest first";
  } else {
    EXPECT_EQ(static_cast<SemaDescr*>(a)->Count, c.first.size & 1) << "a mutex starts free, a semaphore empty";
    EXPECT_EQ(c.second.size & 1 ? g_MutexList : g_SemaList, b) << "newest first";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, OpenByName,
    ::testing::Values(
        NameCase{"sem_same_name", {SEM, "x", 0}, {SEM, "x", 0}, true},
        NameCase{"mtx_same_name", {MTX, "x", 1}, {MTX, "x", 1}, true},
        NameCase{"name_compared_as_text", {SEM, "x", 0}, {SEM, g_copy, 0}, true},
        NameCase{"sem_then_mtx_two_objects", {SEM, "x", 0}, {MTX, "x", 1}, false},
        NameCase{"mtx_then_sem_two_objects", {MTX, "x", 1}, {SEM, "x", 0}, false},
        NameCase{"only_kind_bit0_counts", {SEM, "x", 2}, {MTX, "x", 3}, false},
        NameCase{"mbx_same_name_any_size", {MBX, "x", 4}, {MBX, "x", 9}, true},
        NameCase{"mbx_same_name_size_0", {MBX, "x", 4}, {MBX, "x", 0}, true},
        NameCase{"sem_null_names", {SEM, nullptr, 0}, {SEM, nullptr, 0}, false},
        NameCase{"mtx_null_names", {MTX, nullptr, 1}, {MTX, nullptr, 1}, false},
        NameCase{"mbx_null_names", {MBX, nullptr, 2}, {MBX, nullptr, 2}, false},
        NameCase{"unnamed_sem_not_found", {SEM, nullptr, 0}, {SEM, "...", 0}, false},
        NameCase{"unnamed_mtx_not_found", {MTX, nullptr, 1}, {MTX, "...", 1}, false},
        NameCase{"unnamed_mbx_not_found", {MBX, nullptr, 2}, {MBX, "...", 2}, false},
        // Configuration B copies every name given, this one too; C keeps the
        // pointer, which marks the object unnamed.
        NameCase{"no_name_pointer_as_name", {SEM, G_OSnoName, 0}, {SEM, G_OSnoName, 0}, OS_HEAP != 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Kernel, KernelMutexIsFoundByName) {
  EXPECT_EQ(SEM__open("OSmtx", 1), &g__OSmutex);
  EXPECT_EQ(G_OSmutex, &g__OSmutex);
  EXPECT_NE(SEM__open("OSmtx", 0), &g__OSmutex) << "not among the semaphores";
}

// ---- TSKgetID ---------------------------------------------------------------------

enum Found { CALLER, NOBODY, STARTUP, IDLE, NEWER_DUP, NEWER_UNNAMED };

struct IdCase {
  const char* name;
  const char* query;
  Found       found;
};

TaskDescr* g_found[6];
const char* g_query;
TaskDescr* g_fromTask;
void LooksUp(int) { g_fromTask = TSKgetID(g_query); }

class GetId : public Kernel, public ::testing::WithParamInterface<IdCase> {};

TEST_P(GetId, ByNameNewestFirst) {
  const IdCase& c = GetParam();
  char dup[] = "dup";
  TaskDescr* self = G_OStaskNow;
  KTtask(dup, 1, Nothing, 0);
  KTtask(nullptr, 1, Nothing, 0);
  g_found[CALLER]        = self;
  g_found[NOBODY]        = nullptr;
  g_found[STARTUP]       = self;
  g_found[IDLE]          = TSKidle;
  g_found[NEWER_DUP]     = KTtask("dup", 1, Nothing, 0);
  g_found[NEWER_UNNAMED] = KTtask(nullptr, 1, Nothing, 0);
  EXPECT_EQ(TSKgetID(c.query), g_found[c.found]);

  // From another task, the caller is that task.
  g_query = c.query;
  TaskDescr* t = KTtask("asker", 1, LooksUp);
  KTrun(1);
  EXPECT_EQ(g_fromTask, c.found == CALLER ? t : g_found[c.found]);
}

INSTANTIATE_TEST_SUITE_P(Kernel, GetId,
                         ::testing::Values(IdCase{"null_is_caller", nullptr, CALLER},
                                           IdCase{"empty_is_caller", "", CALLER},
                                           IdCase{"unknown", "nope", NOBODY},
                                           IdCase{"startup", "A&E", STARTUP},
                                           IdCase{"idle", "Idle", IDLE},
                                           IdCase{"newest_of_a_name", "dup", NEWER_DUP},
                                           // No pointer test here: the text "..." is
                                           // the name of every unnamed task.
                                           IdCase{"dots_find_newest_unnamed", "...", NEWER_UNNAMED}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Fatal stops: arguments that would overrun memory, pools, heap ---------------

// make() must succeed (fatal false) or stop the system (fatal true) with the
// reason on stderr.
struct FatalCase {
  const char* name;
  void* (*make)();
  bool        fatal;
  const char* reason;
};

class Creation : public Kernel, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(Creation, SucceedsOrStops) {
  const FatalCase& c = GetParam();
  if (c.fatal) {
    EXPECT_EXIT(c.make(), ::testing::ExitedWithCode(OS_FATAL_EXIT),
                std::string("Tovrin fatal stop: ") + c.reason);
  } else {
    EXPECT_NE(c.make(), nullptr);
  }
}

TaskDescr* Task(int prio, int bytes) { return TSKcreate("t", prio, bytes, Nothing, 0); }

#if OS_POOLS
// n tasks of the given stack size each.
void* Tasks(int n, int bytes) {
  void* t = nullptr;
  for (int i = 0; i < n; ++i) t = Task(1, bytes);
  return t;
}
void* Semas(int n) {
  void* s = nullptr;
  for (int i = 0; i < n; ++i) s = SEM__open(nullptr, i & 1);
  return s;
}
void* Mboxes(int n, int size) {
  void* b = nullptr;
  for (int i = 0; i < n; ++i) b = MBX__open(nullptr, size);
  return b;
}
#endif

constexpr const char* kArgs = "invalid creation arguments";
constexpr const char* kPool = "kernel pool exhausted";

INSTANTIATE_TEST_SUITE_P(
    Kernel, Creation,
    ::testing::Values(
        FatalCase{"stack_of_frame_and_guard", []() -> void* { return Task(1, OS_FIRST_FRAME + 8); }, false, ""},
        FatalCase{"stack_of_one_frame_no_guard", []() -> void* { return Task(1, OS_FIRST_FRAME); }, true, kArgs},
        FatalCase{"stack_below_frame", []() -> void* { return Task(1, OS_FIRST_FRAME - 8); }, true, kArgs},
        FatalCase{"stack_rounds_below_frame", []() -> void* { return Task(1, OS_FIRST_FRAME - 1); }, true, kArgs},
        FatalCase{"stack_negative", []() -> void* { return Task(1, -8); }, true, kArgs},
        FatalCase{"prio_idle_level", []() -> void* { return Task(OS_PRIO_IDLE, 256); }, false, ""},
        FatalCase{"prio_0", []() -> void* { return Task(0, 256); }, false, ""},
        FatalCase{"prio_negative", []() -> void* { return Task(-1, 256); }, true, kArgs},
        FatalCase{"prio_beyond_idle", []() -> void* { return Task(OS_PRIO_IDLE + 1, 256); }, true, kArgs},
        FatalCase{"mbx_size_1", []() -> void* { return MBX__open(nullptr, 1); }, false, ""},
        FatalCase{"mbx_size_0", []() -> void* { return MBX__open(nullptr, 0); }, true, kArgs},
        FatalCase{"mbx_size_negative", []() -> void* { return MBX__open("neg", -1); }, true, kArgs}
#if OS_POOLS
        ,
        // Six tasks besides A&E and Idle; 6144 bytes of stack left after Idle.
        FatalCase{"six_tasks", []() -> void* { return Tasks(6, 256); }, false, ""},
        FatalCase{"seventh_task", []() -> void* { return Tasks(7, 256); }, true, kPool},
        FatalCase{"all_the_stack", []() -> void* { return Tasks(3, 2048); }, false, ""},
        FatalCase{"stack_overdrawn", []() -> void* { Tasks(2, 2048); return Tasks(1, 2056); }, true, kPool},
        FatalCase{"four_semaphores_and_mutexes", []() -> void* { return Semas(4); }, false, ""},
        FatalCase{"fifth_semaphore", []() -> void* { return Semas(5); }, true, kPool},
        FatalCase{"fifth_mutex", []() -> void* { Semas(4); return SEM__open("m", 1); }, true, kPool},
        FatalCase{"seven_mailboxes", []() -> void* { return Mboxes(7, 1); }, false, ""},
        FatalCase{"eighth_mailbox", []() -> void* { return Mboxes(8, 1); }, true, kPool},
        FatalCase{"all_the_ring_words", []() -> void* { Mboxes(1, 100); return Mboxes(1, 225); }, false, ""},
        FatalCase{"ring_words_overdrawn", []() -> void* { Mboxes(1, 100); return Mboxes(1, 226); }, true, kPool}
#endif
        ),
    [](const auto& info) { return std::string(info.param.name); });

#if OS_POOLS
// The pools are handed out from the top; a lookup by name takes no record, so
// it works on an empty pool.
TEST_F(Kernel, PoolsHandedOutFromTheTop) {
  EXPECT_EQ(g_TaskIdxPool, 2);
  EXPECT_EQ(g_StackIdxPool, (OS_POOL_STACK - OS_IDLE_STACK) / 8);
  TaskDescr* t = Task(1, 1020);
  EXPECT_EQ(g_StackIdxPool, (OS_POOL_STACK - OS_IDLE_STACK - 1016) / 8);
  EXPECT_EQ(t->StackLow, reinterpret_cast<uint32_t*>(&g_StackPool[g_StackIdxPool]));
  EXPECT_EQ(t->StackHigh + 1, reinterpret_cast<uint32_t*>(&g_StackPool[g_StackIdxPool + 127]));

  MboxDescr* a = MBX__open("a", 100);
  MboxDescr* b = MBX__open(nullptr, 225);
  EXPECT_EQ(a->MbxBuf, &g_MboxBufPool[OS_POOL_MBOXWORDS - 101]);
  EXPECT_EQ(b->MbxBuf, &g_MboxBufPool[0]);
  EXPECT_EQ(g_MboxBufIdxPool, 0);
  EXPECT_EQ(MBX__open("a", 5), a) << "found by name: the empty ring pool is not touched";

  SemaDescr* s = SEM__open("s", 0);
  Semas(3);
  EXPECT_EQ(g_SemaIdxPool, OS_POOL_SEMAS);
  EXPECT_EQ(SEM__open("s", 0), s) << "found by name: the empty pool is not touched";
  EXPECT_EQ(SEM__open("OSmtx", 1), &g__OSmutex);
}
#endif

#if OS_HEAP
// The host's malloc must fail: cap the address space just above what the
// process maps now. AddressSanitizer reports a failed allocation itself unless
// told to return NULL like malloc; a re-executed child reads that option.
void CapAddressSpace() {
  long pages = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr || fscanf(f, "%ld", &pages) != 1) abort();
  fclose(f);
  rlimit r;
  getrlimit(RLIMIT_AS, &r);
  r.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (64 << 20);
  if (setrlimit(RLIMIT_AS, &r) != 0) abort();
}

class HeapExhausted : public Kernel, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(HeapExhausted, IsAFatalStop) {
#if defined(__SANITIZE_ADDRESS__)
  setenv("ASAN_OPTIONS", "allocator_may_return_null=1", 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
  const FatalCase& c = GetParam();
  EXPECT_EXIT(
      {
        CapAddressSpace();
        c.make();
      },
      ::testing::ExitedWithCode(OS_FATAL_EXIT), "Tovrin fatal stop: heap exhausted");
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, HeapExhausted,
    ::testing::Values(FatalCase{"task_stack", []() -> void* { return Task(1, 1 << 30); }, true, ""},
                      FatalCase{"mailbox_ring", []() -> void* { return MBX__open("big", 1 << 27); }, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

#endif // OS_NAME_LISTS

} // namespace
