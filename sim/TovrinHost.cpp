// The host port: task contexts, the simulated PRIMASK and interrupt
// controller, interrupt dispatch with the kernel's exit protocol, the two
// clocks and the fatal stop. TovrinSim.h is the guide to what stands for
// what; this file follows the target port routine by routine.
//
// The processor state word g_Cpu has two bits. CPU_MASKED is PRIMASK.
// CPU_SWITCHING is set by the port itself while it is between two host
// contexts (and between the sanitizer's two halves of a fiber switch), where
// no handler may run. An exception is taken only from the state 0, by a
// compare-and-swap to CPU_MASKED; the signal handler, a raise on the kernel
// thread and every path that clears a bit (OSintCtrl, the end of a switch)
// try that, so whatever was blocked is taken at the first moment it can be.
// Handlers nest on the current stack, in signal handler frames or in calls of
// SIMirqRaise: a handler runs with interrupts enabled, so a more urgent
// exception can interrupt it.
#include "TovrinSim.h"
#include "SimCommon.h"
#include "SimTerminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfenv>
#include <csignal>
#include <cstdint>
#include <iterator>
#include <new>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

// The kernel's idle task; absent in tests with a stand-in kernel.
#pragma weak TSKidle

namespace {

constexpr int SIM_SIGNAL = SIGUSR1;

// A misuse of the host port, or the host refusing it what it needs: say which
// and stop with a core dump, in every build (SimCommon.h).
[[noreturn]] void SimBug(const char* what) {
  SimFatal("Tovrin host port: ", what);
}

// ---- The processor state and the interrupt controller ----------------------

constexpr int CPU_MASKED    = 1;
constexpr int CPU_SWITCHING = 2;
std::atomic<int> g_Cpu{0};

constexpr int THREAD_LEVEL = SIM_PRIO_LOWEST + 1; // less urgent than any exception

std::atomic<uint64_t> g_Pending[(SIM_EXC_LAST + 64) / 64];

struct PrioTable {
  uint8_t Of[SIM_EXC_LAST + 1];
  constexpr PrioTable() : Of{} {
    for (uint8_t& prio : Of) prio = SIM_PRIO_LOWEST;
  }
};
constinit PrioTable g_Prio;

// Priority of the innermost exception being handled; THREAD_LEVEL at task
// level. Changed only with CPU_MASKED set.
std::atomic<int> g_ActivePrio{THREAD_LEVEL};

std::atomic<bool> g_Started{false}; // the kernel thread is known
pthread_t         g_KernelThread;

// Idle time. OSintCtrl calls on the kernel thread, counted: every kernel
// call, register access and critical section passes there, an empty idle
// loop never does.
std::atomic<uint64_t> g_Activity{0};
// Set by the idle watcher to the activity count it saw plus one; the kernel
// thread's signal handler takes it.
std::atomic<uint64_t> g_IdlePoke{0};
constexpr int64_t SIM_IDLE_SPIN_NS = 200000;  // CPU time of a quiet idle loop before time moves on
constexpr long    SIM_IDLE_LOOK_NS = 100000;  // the watcher's period

void SimCheckExc(int exc) {
  if (exc < SIM_EXC_SYSTICK || exc > SIM_EXC_LAST) SimBug("exception number out of range (15 SysTick, 16 + n external n)");
}

bool SimOnKernelThread() {
  return g_Started.load(std::memory_order_acquire) && pthread_equal(pthread_self(), g_KernelThread);
}

bool SimIsPending(int exc) {
  return (g_Pending[exc / 64].load() >> (exc % 64)) & 1;
}

// The pending exception that may preempt code running at priority level
// above: the most urgent, ties to the lower number; 0 when there is none.
int SimMostUrgent(int above) {
  int best = 0;
  int bestPrio = above;
  for (unsigned word = 0; word < std::size(g_Pending); ++word) {
    for (uint64_t bits = g_Pending[word].load(); bits != 0; bits &= bits - 1) {
      int exc = int(word * 64) + __builtin_ctzll(bits);
      if (g_Prio.Of[exc] < bestPrio) {
        best = exc;
        bestPrio = g_Prio.Of[exc];
      }
    }
  }
  return best;
}

// Takes the exception to run now, leaving the processor masked, or returns 0
// with the processor state as it was. Every raise is followed by a signal or
// a poll, so the re-check after unmasking closes the gap between the search
// and the unmasking.
int SimTake() {
  for (;;) {
    int state = 0;
    if (!g_Cpu.compare_exchange_strong(state, CPU_MASKED)) return 0;
    if (int exc = SimMostUrgent(g_ActivePrio.load())) {
      g_Pending[exc / 64].fetch_and(~(uint64_t(1) << (exc % 64)));
      return exc;
    }
    g_Cpu.store(0);
    if (SimMostUrgent(g_ActivePrio.load()) == 0) return 0;
  }
}

void SimDispatch(int exc);

void SimPoll() {
  while (int exc = SimTake()) SimDispatch(exc);
}

void SimEnable() {
  g_Cpu.fetch_and(~CPU_MASKED);
  SimPoll();
}

// ISRdispatch, entered with interrupts masked. On the target the processor has
// by now stacked the interrupted code's r0-r3, r12, lr, pc and xPSR (and
// s0-s15, FPSCR) on the interrupted stack; here the host kernel's signal frame
// on that same stack holds its registers (or, for a raise on the kernel
// thread, the call of SIMirqRaise does). Unlike the target the handler runs on
// the interrupted stack too: host stacks have the room an interrupt stack
// saves on the target.
void SimDispatch(int exc) {
  int interruptedErrno = errno;
  int outer = g_ActivePrio.load();
  g_ActivePrio.store(g_Prio.Of[exc]);
  int outerState0 = G_OSstate[0];
  G_OSstate[0] = exc;
  SimEnable();
  G_OSisrTbl[exc - SIM_EXC_SYSTICK]();

  g_Cpu.fetch_or(CPU_MASKED);
  G_OSstate[0] = outerState0;
  g_ActivePrio.store(outer);
  // The exit: back to a handler, or nothing queued, returns to the
  // interrupted code at once.
  bool enterKernel = false;
  if (G_OSstate[1] == 0 && outer == THREAD_LEVEL) {
    G_OSstate[1] = 1;
    G_OSstate[4] = G_OSstate[4] | G_OSstate[3];
    // Unless a task-level call is running and carries the requests out
    // itself, or is finishing and now starts over.
    enterKernel = G_OSstate[2] == 0 && G_OSstate[4] == 0;
    if (enterKernel) G_OSstate[2] = 1;
  }
  if (!enterKernel) {
    // The caller's SimPoll takes what is still pending, as the processor
    // chains it before returning.
    g_Cpu.fetch_and(~CPU_MASKED);
    errno = interruptedErrno;
    return;
  }
  SimEnable();
  // The target returns from the exception into Tovrin in thread mode, below
  // the interrupt frame on the interrupted task's stack, and a supervisor call
  // after the pass resumes the interrupted code. Here the pass is called on
  // the same stack, and returning from it resumes the code.
  Tovrin(0, NULL, 0);
  errno = interruptedErrno;
}

// The idle task runs at task level with interrupts enabled, and nothing is
// pending, handled or in a kernel call: nothing but idling can happen.
bool SimIdling() {
  return &TSKidle != nullptr && __atomic_load_n(&G_OStaskNow, __ATOMIC_RELAXED) == TSKidle && g_Cpu.load() == 0 &&
         g_ActivePrio.load() == THREAD_LEVEL && G_OSstate[2] == 0 && SimMostUrgent(THREAD_LEVEL) == 0;
}

void SimSignal(int, siginfo_t*, void*) {
  // A poke of the idle watcher: if the idle loop did nothing since, the
  // board moves virtual time on, here on the kernel thread, as a device
  // access would.
  uint64_t poke = g_IdlePoke.exchange(0);
  if (poke != 0 && poke == g_Activity.load() + 1 && SimIdling() && SIMidle != nullptr) SIMidle();
  SimPoll();
}

// Watches the kernel thread: once it has spun in the idle task for
// SIM_IDLE_SPIN_NS of its own processor time without any activity, it is
// poked. Processor time, not wall time: a kernel thread that the host merely
// did not run has not been idle.
void* SimIdleWatcher(void*) {
  clockid_t cpu;
  if (pthread_getcpuclockid(g_KernelThread, &cpu) != 0) SimBug("no processor clock of the kernel thread");
  uint64_t seen = UINT64_MAX;
  int64_t  since = 0;
  for (;;) {
    timespec look = {0, SIM_IDLE_LOOK_NS};
    nanosleep(&look, nullptr);
    if (!SimIdling()) {
      seen = UINT64_MAX;
      continue;
    }
    uint64_t activity = g_Activity.load();
    int64_t  now = SimClockNs(cpu);
    if (activity != seen) {
      seen  = activity;
      since = now;
    } else if (now - since >= SIM_IDLE_SPIN_NS) {
      g_IdlePoke.store(activity + 1);
      pthread_kill(g_KernelThread, SIM_SIGNAL);
      seen = UINT64_MAX;
    }
  }
}

// ---- Task contexts -----------------------------------------------------------

struct SimContext;

// What a task's StackPtr points at while it is switched out: the first frame
// at the top of its own stack area, or for "A&E" a record of the port's.
struct SimFrame {
  uint32_t    Mark; // lowest word of the frame: never the stack fill
  SimContext* Ctx;
};
constexpr uint32_t SIM_FRAME_MARK = 0x5EED0F1Eu;
static_assert(SIM_FRAME_MARK != OS_STACK_FILL, "the stack check must count the first frame as used");
static_assert(sizeof(SimFrame) <= OS_FIRST_FRAME, "the frame must fit the target's first frame");

struct SimContext {
  ucontext_t  Uc;
  TaskFunc    Fn;          // entered through TSKstart at the first switch in
  SimFrame*   Frame;
  const void* StackBottom; // host stack, for the sanitizer's fiber switches
  size_t      StackSize;
  bool        Masked;      // the task's own PRIMASK while it is switched out
};

SimContext  g_StartupCtx;
SimFrame    g_StartupFrame = {SIM_FRAME_MARK, &g_StartupCtx};
SimContext* g_SimNow;  // the context running
SimContext* g_SimFrom; // the context that switched to it
fenv_t      g_StartFenv; // floating-point environment every new task starts with

using SwapFn = int (*)(ucontext_t*, const ucontext_t*);
SwapFn g_Swap = swapcontext;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's swapcontext wrapper warns on first use and wipes the shadow
// of the whole target stack. Every switch here is annotated as a fiber switch
// instead, so the port calls the C library's function itself.
SwapFn SimLibcSwap() {
  void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
  void* swap = libc != nullptr ? dlsym(libc, "swapcontext") : nullptr;
  if (swap == nullptr) SimBug("swapcontext of the C library not found");
  return reinterpret_cast<SwapFn>(swap);
}

void SimFiberLeave(void** fakeStack, const SimContext* to) {
  __sanitizer_start_switch_fiber(fakeStack, to->StackBottom, to->StackSize);
}
// Also learns the bounds of the stack left, which is how the main stack of
// "A&E" becomes known.
void SimFiberEnter(void* fakeStack) {
  __sanitizer_finish_switch_fiber(fakeStack, &g_SimFrom->StackBottom, &g_SimFrom->StackSize);
}
void SimScanForLeaks(const void* stack, size_t size) {
  __lsan_register_root_region(stack, size);
}
#else
void SimFiberLeave(void**, const SimContext*) {}
void SimFiberEnter(void*) {}
void SimScanForLeaks(const void*, size_t) {}
#endif

// The incoming task gets its own interrupt mask back (a new task starts with
// interrupts enabled).
void SimEndSwitch() {
  g_Cpu.store(g_SimNow->Masked ? CPU_MASKED : 0);
  SimPoll();
}

void SimTaskEntry() {
  SimFiberEnter(nullptr);
  fesetenv(&g_StartFenv);
  TaskFunc fn = g_SimNow->Fn;
  SimEndSwitch();
  TSKstart(fn);
}

SimContext* SimNewContext(TaskFunc fn) {
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  size_t length = page + SIM_TASK_STACK + (sizeof(SimContext) + page - 1) / page * page;
  void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) SimBug("no memory for a task's host stack");
  char* stack = static_cast<char*>(map) + page;
  if (mprotect(map, page, PROT_NONE) != 0) SimBug("cannot protect a task's stack guard page");
  // Filled as the kernel fills a stack area, so that what the task uses of
  // the stack it really runs on can be measured (OSstackChk).
  std::fill_n(reinterpret_cast<uint32_t*>(stack), SIM_TASK_STACK / 4, OS_STACK_FILL);

  auto* ctx = new (stack + SIM_TASK_STACK) SimContext{};
  if (getcontext(&ctx->Uc) != 0) SimBug("getcontext failed");
  ctx->Uc.uc_stack.ss_sp   = stack;
  ctx->Uc.uc_stack.ss_size = SIM_TASK_STACK;
  ctx->Uc.uc_link          = nullptr;
  sigdelset(&ctx->Uc.uc_sigmask, SIM_SIGNAL);
  makecontext(&ctx->Uc, SimTaskEntry, 0);
  ctx->Fn          = fn;
  ctx->StackBottom = stack;
  ctx->StackSize   = SIM_TASK_STACK;
  SimScanForLeaks(stack, SIM_TASK_STACK);
  return ctx;
}

// OSstart's OSstack call for "A&E": the calling thread becomes the processor.
void SimSetup() {
  if (g_Started.load()) SimBug("OSstack with size 0 called twice");
#if defined(__SANITIZE_ADDRESS__)
  g_Swap = SimLibcSwap();
#endif
  fegetenv(&g_StartFenv);
  g_StartupCtx.Frame = &g_StartupFrame;
  g_SimNow = &g_StartupCtx;

  struct sigaction action = {};
  action.sa_sigaction = SimSignal;
  action.sa_flags     = SA_SIGINFO | SA_NODEFER | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIM_SIGNAL, &action, nullptr) != 0) SimBug("cannot install the interrupt signal");
  sigset_t irq;
  sigemptyset(&irq);
  sigaddset(&irq, SIM_SIGNAL);
  pthread_sigmask(SIG_UNBLOCK, &irq, nullptr);

  g_KernelThread = pthread_self();
  g_Started.store(true, std::memory_order_release);
}

SimContext* SimContextOf(TaskDescr* task) {
  auto* frame = static_cast<SimFrame*>(task->StackPtr);
  if (frame == nullptr || frame->Mark != SIM_FRAME_MARK) SimBug("OScontext to a task without a frame of OSstack");
  return frame->Ctx;
}

void* SimClockThread(void* arg) {
  long period = 1000000000L / *static_cast<int*>(arg);
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    next.tv_nsec += period;
    while (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      next.tv_sec += 1;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
    SIMirqRaise(SIM_EXC_SYSTICK);
  }
}

} // namespace

// ---- The port contract -----------------------------------------------------------

extern "C" {

// The target pushes r4-r11, lr, s16-s31, FPSCR, CPACR (with the task's
// interrupt mask) and the Q word on the task's stack here; swapcontext keeps the host's callee-saved registers, its
// floating-point control words and the signal mask in the task's ucontext.
void OScontext(TaskDescr* next) {
  SimContext* from = g_SimNow;
  SimContext* to   = SimContextOf(next);
  if (to == from) SimBug("OScontext to the running task");
  G_OStaskNow->StackPtr = from->Frame;
  G_OStaskNow           = next;

  from->Masked = (g_Cpu.fetch_or(CPU_SWITCHING | CPU_MASKED) & CPU_MASKED) != 0;
  g_SimFrom = from;
  g_SimNow  = to;
  void* fakeStack = nullptr;
  SimFiberLeave(&fakeStack, to);
  g_Swap(&from->Uc, &to->Uc);
  SimFiberEnter(fakeStack);
  SimEndSwitch();
}

void* OSstack(void* base, int size, TaskFunc fn) {
  if (size == 0) {
    SimSetup();
    return base;
  }
  if (size < OS_FIRST_FRAME) SimBug("OSstack: stack area smaller than the first frame");
  char* top = static_cast<char*>(base) + size;
  if (reinterpret_cast<uintptr_t>(top) % 8 != 0) SimBug("OSstack: top of the stack area not 8-byte aligned");
  auto* frame  = reinterpret_cast<SimFrame*>(top - OS_FIRST_FRAME);
  frame->Mark  = SIM_FRAME_MARK;
  frame->Ctx   = SimNewContext(fn);
  frame->Ctx->Frame = frame;
  return frame;
}

int OSintCtrl(int enable) {
  g_Activity.fetch_add(1, std::memory_order_relaxed);
  int wasEnabled = (g_Cpu.fetch_or(CPU_MASKED) & CPU_MASKED) == 0;
  if (enable) SimEnable();
  return wasEnabled;
}

// The task runs on its context's host stack, not in its area: the fill there
// tells what it used, handlers that interrupted it included (they run on the
// interrupted stack here). Other tasks' stacks hold frames the sanitizer
// keeps poisoned, so the words are read without its checks.
__attribute__((no_sanitize("address"))) int OSstackChk(TaskDescr* task, int flag) {
  const SimContext* ctx = SimContextOf(task);
  const auto* low = static_cast<const uint32_t*>(ctx->StackBottom);
  size_t words = ctx->StackSize / 4, fill = 0;
  while (fill < words && low[fill] == OS_STACK_FILL) ++fill;
  int untouched = int(fill * 4);
  return flag ? untouched : int(ctx->StackSize) - untouched;
}

int OSisrInfo(void) {
  return (g_Cpu.load() & CPU_MASKED) == 0;
}

void OSinvalidISR(void) {}

[[noreturn]] void OSfatal(int why) {
  g_Cpu.fetch_or(CPU_MASKED);
  static const char* const reasons[] = {
      "unknown reason",
      "stack guard word overwritten",  // OS_FATAL_GUARD
      "interrupt request queue full",  // OS_FATAL_QUEUE
      "kernel pool exhausted",         // OS_FATAL_POOL
      "heap exhausted",                // OS_FATAL_HEAP
      "invalid creation arguments",    // OS_FATAL_ARG
      "lwIP layer table full",         // OS_FATAL_NET_FULL
      "lwIP thread stack too large",   // OS_FATAL_NET_STACK
      "lwIP assertion failed",         // OS_FATAL_NET_ASSERT
  };
  SimSay("Tovrin fatal stop: ", why > 0 && why < int(std::size(reasons)) ? reasons[why] : reasons[0]);
  SimTerminalRestore();  // _exit skips the atexit handlers
  _exit(OS_FATAL_EXIT);
}

// ---- The simulator's own interface -----------------------------------------

void SIMirqPriority(int exc, int prio) {
  SimCheckExc(exc);
  if (prio < 0 || prio > SIM_PRIO_LOWEST) SimBug("SIMirqPriority: priority out of 0..255");
  g_Prio.Of[exc] = uint8_t(prio);
}

void SIMirqRaise(int exc) {
  SimCheckExc(exc);
  uint64_t bit = uint64_t(1) << (exc % 64);
  bool already = (g_Pending[exc / 64].fetch_or(bit) & bit) != 0;
  if (!g_Started.load(std::memory_order_acquire)) return;
  if (pthread_equal(pthread_self(), g_KernelThread)) {
    SimPoll();
  } else if (!already) {
    // One signal per pending edge: a raise of an exception still pending is
    // already on its way, and a flood of signals would nest its handlers
    // without end.
    pthread_kill(g_KernelThread, SIM_SIGNAL);
  }
}

void SIMidleWatch(void) {
  static std::atomic<bool> started{false};
  if (!g_Started.load(std::memory_order_acquire)) SimBug("SIMidleWatch before OSstart");
  if (started.exchange(true)) return;
  pthread_t watcher;
  int failed;
  {
    SimAllSignalsBlocked blocked;
    failed = pthread_create(&watcher, nullptr, SimIdleWatcher, nullptr);
  }
  if (failed != 0) SimBug("cannot start the idle watcher");
  pthread_detach(watcher);
}

void SIMclockStart(int hz) {
  static int rate;
  if (hz <= 0) SimBug("SIMclockStart: rate must be positive");
  if (rate != 0) SimBug("SIMclockStart called twice");
  rate = hz;
  // The clock thread takes none of the program's signals: it starts with all
  // of them blocked.
  pthread_t clock;
  int failed;
  {
    SimAllSignalsBlocked blocked;
    failed = pthread_create(&clock, nullptr, SimClockThread, &rate);
  }
  if (failed != 0) SimBug("cannot start the clock thread");
  pthread_detach(clock);
}

void SIMtickAdvance(int n) {
  if (!g_Started.load(std::memory_order_acquire)) SimBug("SIMtickAdvance before OSstart");
  if (SimOnKernelThread()) {
    for (int tick = 0; tick < n; ++tick) {
      SIMirqRaise(SIM_EXC_SYSTICK);
      if (SimIsPending(SIM_EXC_SYSTICK)) SimBug("SIMtickAdvance: tick not taken (interrupts masked, or a handler as urgent as SysTick runs)");
    }
    return;
  }
  // Each tick is raised only once the previous one was taken, so none merges
  // into another; the final wait covers the n-th.
  for (int tick = 0; tick <= n; ++tick) {
    while (SimIsPending(SIM_EXC_SYSTICK)) sched_yield();
    if (tick < n) SIMirqRaise(SIM_EXC_SYSTICK);
  }
}

void SIMwaitForInterrupt(void) {
  if (!SimOnKernelThread()) SimBug("SIMwaitForInterrupt off the kernel thread");
  // In virtual time nothing can come from outside: time moves on to the
  // next tick or device event, whose interrupt is taken there.
  if (SimMostUrgent(g_ActivePrio.load()) == 0 && SIMidle != nullptr && SIMidle()) return;
  sigset_t irq, before;
  sigemptyset(&irq);
  sigaddset(&irq, SIM_SIGNAL);
  pthread_sigmask(SIG_BLOCK, &irq, &before);
  bool ready = SimMostUrgent(g_ActivePrio.load()) != 0;
  if (!ready) sigsuspend(&before); // the signal handler takes what woke it
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (ready) SimPoll();
}

} // extern "C"
