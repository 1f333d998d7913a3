// The board's clock: SysTick on the host clock or in virtual time, the
// processor work the host port charges, and the control commands that read
// and hold time ("tick", "until", "at"). What they do: SimBoard.h.
#include "SimDevice.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace {

uint64_t g_Now;           // virtual time in processor cycles
uint64_t g_NextTick;      // cycle of the next tick
uint64_t g_Period;        // cycles per tick; 0 while SysTick is off
int64_t  g_HoldAt = -1;   // virtual time stands still once G_OStimCnt reaches it; -1: never
bool     g_Held;          // the board stands still now
std::condition_variable g_HoldChange;
bool     g_RealClockStarted;

struct Action {
  uint32_t    Tick;
  std::string Command;
};
std::vector<Action> g_Actions;  // in the order given

struct Event {
  uint64_t    At;
  SimEventFn  Run;
};
std::vector<Event> g_Events;  // in the order scheduled
constexpr uint64_t NEVER = UINT64_MAX;

constexpr int    MAX_HOST_INPUTS = 1;  // standard input
SimEventFn       g_HostInputs[MAX_HOST_INPUTS];
std::atomic<int> g_HostInputCount{0};

// What the host has ready for the board is taken now (mutex released).
void TakeHostInput() {
  int count = g_HostInputCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) g_HostInputs[i]();
}

uint64_t TickAt() {
  return g_Period != 0 ? g_NextTick : NEVER;
}

// The first of the earliest device events; g_Events.end() when none.
std::vector<Event>::iterator FirstEvent() {
  return std::min_element(g_Events.begin(), g_Events.end(),
                          [](const Event& a, const Event& b) { return a.At < b.At; });
}

bool TickReached(uint32_t tick) {
  return static_cast<int32_t>(G_OStimCnt - tick) >= 0;
}

// Runs the actions whose tick has come, outside the mutex. On a board they
// happen at one instant: the interrupts they raise are taken only once all
// have run, so that none switches to a woken task before the rest.
void RunDueActions() {
  std::vector<Action> due;
  {
    DevLock lock;
    auto notDue = std::stable_partition(g_Actions.begin(), g_Actions.end(),
                                        [](const Action& a) { return TickReached(a.Tick); });
    due.assign(g_Actions.begin(), notDue);
    g_Actions.erase(g_Actions.begin(), notDue);
  }
  if (due.empty()) return;
  IrqMask together;
  for (const Action& action : due) SimRunCommand(action.Command, true);
}

void SysTickWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  Store(block, offset, width, value);
  if (offset != offsetof(SysTick_Type, CTRL)) return;
  SysTick_Type& st = As<SysTick_Type>(block);
  bool on = (value & (SysTick_CTRL_ENABLE | SysTick_CTRL_TICKINT)) == (SysTick_CTRL_ENABLE | SysTick_CTRL_TICKINT);
  uint64_t period = uint64_t((st.LOAD.Stored & SysTick_LOAD_MAX) + 1) * ((value & SysTick_CTRL_CLKSOURCE) ? 1 : 8);
  if (SimVirtual()) {
    if (on && g_Period == 0) g_NextTick = g_Now + period;
    g_Period = on ? period : 0;
    if (on) SIMidleWatch();
    return;
  }
  if (!on) return;  // the host clock cannot be stopped
  if (g_RealClockStarted) return;
  g_RealClockStarted = true;
  uint64_t hz = SimBoardProfileOf().CpuHz;
  SIMclockStart(int((hz + period / 2) / period));
}

}  // namespace

const SimModel SIM_SYSTICK_MODEL = {nullptr, SysTickWrite, nullptr};

bool SimVirtual() {
  static const bool isVirtual = [] {
    const char* clock = getenv("TOVRIN_SIM_CLOCK");
    if (clock == nullptr || strcmp(clock, "real") == 0) return false;
    if (strcmp(clock, "virtual") != 0) BoardBug("TOVRIN_SIM_CLOCK: virtual or real");
    return true;
  }();
  return isVirtual;
}

void SimSpend(uint64_t cycles) {
  {
    DevLock lock;
    g_Now += cycles;
  }
  for (;;) {
    SimEventFn event = nullptr;
    {
      DevLock lock;
      auto first = FirstEvent();
      if (first != g_Events.end() && first->At <= g_Now && first->At <= TickAt()) {
        event = first->Run;
        g_Events.erase(first);
      } else {
        if (TickAt() > g_Now) return;
        while (g_HoldAt >= 0 && TickReached(static_cast<uint32_t>(g_HoldAt))) {
          g_Held = true;
          g_HoldChange.notify_all();
          g_HoldChange.wait(lock.Hold());
        }
        g_Held = false;
        g_NextTick += g_Period;
      }
    }
    if (event != nullptr) {
      event();
      continue;
    }
    // Input that came while the board stood still is taken at the boundary
    // it stood at, not at whatever instant a host thread got to it.
    TakeHostInput();
    SIMirqRaise(SIM_EXC_SYSTICK);
    RunDueActions();
  }
}

void SimHostInput(SimEventFn take) {
  int count = g_HostInputCount.load();
  if (count == MAX_HOST_INPUTS) BoardBug("too many inputs from the host");
  g_HostInputs[count] = take;
  g_HostInputCount.store(count + 1, std::memory_order_release);
}

void SimEventAfter(uint64_t cycles, SimEventFn run) {
  g_Events.push_back({SimVirtual() ? g_Now + cycles : g_Now, run});
  SimAfter().Events = true;
}

void SimClockFromEnvironment() {
  if (const char* ticks = getenv("TOVRIN_SIM_TICKS")) G_OStimCnt = uint32_t(strtoul(ticks, nullptr, 0));
  // With a control socket, virtual time starts standing still at the first
  // tick boundary, so that a test can schedule actions before anything
  // happens.
  if (getenv("TOVRIN_SIM_CONTROL") != nullptr && SimVirtual()) g_HoldAt = G_OStimCnt;
}

uint64_t SimNow() {
  return g_Now;
}

// ---- Control ------------------------------------------------------------------------------

std::string SimCmdTick(const std::string&) {
  return "tick " + std::to_string(G_OStimCnt);
}

std::string SimCmdUntil(const std::string& args) {
  unsigned long value = 0;
  if (sscanf(args.c_str(), "%lu", &value) != 1) return SimError("a tick number is missing");
  uint32_t tick = uint32_t(value);
  if (!SimVirtual()) {
    while (!TickReached(tick)) usleep(1000);
    return "tick " + std::to_string(G_OStimCnt);
  }
  DevLock lock;
  g_HoldAt = tick;
  g_HoldChange.notify_all();
  g_HoldChange.wait(lock.Hold(), [tick] { return g_Held && TickReached(tick); });
  return "tick " + std::to_string(G_OStimCnt);
}

std::string SimCmdAt(const std::string& args) {
  unsigned long tick = 0;
  int used = 0;
  if (sscanf(args.c_str(), "%lu %n", &tick, &used) < 1) return SimError("a tick number is missing");
  if (!SimVirtual()) return SimError("at needs virtual time");
  std::string action = args.substr(size_t(used));
  if (!SimSchedulable(action.substr(0, action.find(' ')))) return SimError("only board actions can be scheduled");
  DevLock lock;
  g_Actions.push_back({uint32_t(tick), action});
  return SimOk();
}

// ---- The board's own interface ------------------------------------------------------------

// Idling (TovrinSim.h): on to the next tick or device event, whichever comes
// first. What the host has ready is taken first, so that input already
// waiting is never skipped over while a host thread would still be on its
// way to it.
extern "C" int SIMidle(void) {
  if (!SimVirtual()) return 0;
  TakeHostInput();
  uint64_t wait;
  {
    DevLock lock;
    auto first = FirstEvent();
    uint64_t next = std::min(TickAt(), first != g_Events.end() ? first->At : NEVER);
    if (next == NEVER) return 0;
    wait = next > g_Now ? next - g_Now : 0;
  }
  SimSpend(wait);
  return 1;
}

// The program's own work, counted by the host port at kernel calls from tasks
// and handlers alike (sim/TovrinPortArch.h).
extern "C" void SIMcpuSpend(unsigned cycles) {
  if (SimVirtual()) SimSpend(cycles);
}

uint64_t SIMvirtualCycles(void) {
  DevLock lock;
  return g_Now;
}
