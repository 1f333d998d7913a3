// The simulated board: register dispatch, device models, the clock and the
// control socket. SimBoard.h describes what the board does; this file says
// how.
//
// Locking. Device state is shared by the kernel thread (tasks and handlers
// accessing registers) and the board's own threads (standard input, the
// control socket). One mutex guards it. On the kernel thread the simulated
// interrupts are masked while it is held, so that no handler can start on
// top of a holder and ask for it again; the board's threads only take the
// mutex. Device models never touch registers through their operators while
// holding it, only the stored values. Whatever may run program code (the
// tick, a pending interrupt, blocking output) happens after the mutex is
// released.
#include "SimBoard.h"
#include "SimCommon.h"
#include "SimTerminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "TovrinSim.h"
#include "stm32f4_regs.h"
#include "stm32f4xx_lib.h"
#include "system_stm32f4xx.h"

uint32_t SystemCoreClock = SIM_CPU_HZ;

// The C++ library's string code instantiated here can make the linker take
// this file into a host program that does not use the board at all (a test
// with its own stand-in kernel, linking a test library that uses strings
// before this archive). Such a program has no tick counter and never reaches
// the code that reads it, so the reference may stay unresolved there.
#pragma weak G_OStimCnt

namespace {

// ---- Locking ------------------------------------------------------------------------

std::mutex g_Dev;
thread_local bool t_BoardThread;  // one of the board's own threads

class DevLock {
 public:
  DevLock() {
    if (!t_BoardThread) m_Was = OSintCtrl(0);
    m_Hold = std::unique_lock<std::mutex>(g_Dev);
  }
  ~DevLock() {
    if (m_Hold.owns_lock()) m_Hold.unlock();
    if (!t_BoardThread) OSintCtrl(m_Was);
  }
  DevLock(const DevLock&) = delete;
  DevLock& operator=(const DevLock&) = delete;
  std::unique_lock<std::mutex>& Hold() { return m_Hold; }

 private:
  int m_Was = 0;
  std::unique_lock<std::mutex> m_Hold;
};

[[noreturn]] void BoardBug(const char* what) {
  SimFatal("Tovrin board simulation: ", what);
}

// ---- Register blocks and their models -------------------------------------------------

// What a register write leaves to do once the mutex is released.
struct AfterWrite {
  uint64_t Cycles = 0;  // virtual time the access took
  int      Out = -1;    // byte for standard output
};
thread_local AfterWrite t_After;

struct Model {
  // Value of a read; absent: the stored value.
  uint32_t (*Read)(char* block, unsigned offset, unsigned width);
  // Effect of a write; absent: stored as written.
  void (*Write)(char* block, unsigned offset, unsigned width, uint32_t value);
  // The state at reset; absent: all zero.
  void (*Reset)(char* block);
};

struct Block {
  char*        At;
  size_t       Size;
  uintptr_t    Base;
  const Model* Dev;
};

constexpr int MAX_BLOCKS = 64;
Block            g_Blocks[MAX_BLOCKS];
std::atomic<int> g_BlockCount{0};
std::mutex       g_MapLock;

uint32_t Stored(const char* block, unsigned offset, unsigned width) {
  uint32_t value = 0;
  memcpy(&value, block + offset, width);  // little-endian like the chip
  return value;
}

void Store(char* block, unsigned offset, unsigned width, uint32_t value) {
  memcpy(block + offset, &value, width);
}

template <typename Record>
Record& As(char* block) {
  return *reinterpret_cast<Record*>(block);
}

const Block& BlockOf(const void* reg) {
  auto* at = static_cast<const char*>(reg);
  int count = g_BlockCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    if (at >= g_Blocks[i].At && at < g_Blocks[i].At + g_Blocks[i].Size) return g_Blocks[i];
  }
  BoardBug("register access outside every peripheral block");
}

// ---- The clock -------------------------------------------------------------------------

// TOVRIN_SIM_CLOCK=virtual, read at the first question.
bool Virtual() {
  static const bool isVirtual = [] {
    const char* clock = getenv("TOVRIN_SIM_CLOCK");
    return clock != nullptr && strcmp(clock, "virtual") == 0;
  }();
  return isVirtual;
}


uint64_t g_Now;           // virtual time in processor cycles
uint64_t g_NextTick;      // cycle of the next tick
uint64_t g_Period;        // cycles per tick; 0 while SysTick is off
int64_t  g_HoldAt = -1;     // virtual time stands still once G_OStimCnt reaches it; -1: never
bool     g_Held;          // the board stands still now
std::condition_variable g_HoldChange;
bool     g_RealClockStarted;

struct Action {
  uint32_t    Tick;
  std::string Command;
};
std::vector<Action> g_Actions;  // in the order given

bool TickReached(uint32_t tick) {
  return static_cast<int32_t>(G_OStimCnt - tick) >= 0;
}

std::string RunCommand(const std::string& line, bool scheduled);

// Runs the actions whose tick has come, outside the mutex.
void RunDueActions() {
  std::vector<Action> due;
  {
    DevLock lock;
    auto notDue = std::stable_partition(g_Actions.begin(), g_Actions.end(),
                                        [](const Action& a) { return TickReached(a.Tick); });
    due.assign(g_Actions.begin(), notDue);
    g_Actions.erase(g_Actions.begin(), notDue);
  }
  for (const Action& action : due) RunCommand(action.Command, true);
}

// Virtual time passes by cycles: every tick boundary crossed raises SysTick
// right here (taken at once unless interrupts are masked), then the actions
// due run. Called with the mutex released, from whatever runs the device.
void Spend(uint64_t cycles) {
  {
    DevLock lock;
    g_Now += cycles;
  }
  for (;;) {
    {
      DevLock lock;
      if (g_Period == 0 || g_Now < g_NextTick) return;
      while (g_HoldAt >= 0 && TickReached(static_cast<uint32_t>(g_HoldAt))) {
        g_Held = true;
        g_HoldChange.notify_all();
        g_HoldChange.wait(lock.Hold());
      }
      g_Held = false;
      g_NextTick += g_Period;
    }
    SIMirqRaise(SIM_EXC_SYSTICK);
    RunDueActions();
  }
}

int64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// ---- GPIO, buttons, LEDs, EXTI, NVIC ----------------------------------------------

constexpr int GPIO_PORTS = 9;  // A..I

int PortOf(uintptr_t base) {
  return int((base - GPIOA_BASE) / GPIO_PORT_STRIDE);
}

struct BoardInput {
  const char* Name;
  int         Port;
  int         Pin;
  bool        HighWhenPressed;
  bool        Pressed;
};
BoardInput g_Inputs[] = {
    {"WKUP", 0, 0, true, false},   {"TAMPER", 2, 13, false, false}, {"PG6", 6, 6, true, false},
    {"PG7", 6, 7, true, false},    {"PG8", 6, 8, true, false},      {"PG11", 6, 11, true, false},
    {"PG15", 6, 15, true, false},
};

constexpr int LEDS = 4;
constexpr int LED_PORT = 5;      // GPIOF
constexpr int LED_FIRST_PIN = 6;  // LEDs 0..3 on pins 6..9
bool g_LedOn[LEDS];
std::vector<SimLedChange> g_LedLog;

GPIO_TypeDef* Port(int n) {
  switch (n) {
  case 0: return GPIOA;
  case 1: return GPIOB;
  case 2: return GPIOC;
  case 3: return GPIOD;
  case 4: return GPIOE;
  case 5: return GPIOF;
  case 6: return GPIOG;
  case 7: return GPIOH;
  default: return GPIOI;
  }
}

uint32_t ModeOf(const GPIO_TypeDef& gpio, int pin) {
  return (gpio.MODER.Stored >> (pin * 2)) & GPIO_MODER_FIELD;
}

bool PinLevel(int port, int pin) {
  const GPIO_TypeDef& gpio = *Port(port);
  uint32_t mode = ModeOf(gpio, pin);
  if (mode == GPIO_MODER_OUTPUT || mode == GPIO_MODER_AF) return (gpio.ODR.Stored >> pin) & 1;
  for (const BoardInput& in : g_Inputs) {
    if (in.Port == port && in.Pin == pin) return in.Pressed == in.HighWhenPressed;
  }
  return ((gpio.PUPDR.Stored >> (pin * 2)) & GPIO_MODER_FIELD) == GPIO_PUPDR_UP;
}

void LedsFollow(const GPIO_TypeDef& gpio) {
  for (int led = 0; led < LEDS; ++led) {
    int pin = LED_FIRST_PIN + led;
    bool on = ModeOf(gpio, pin) == GPIO_MODER_OUTPUT && ((gpio.ODR.Stored >> pin) & 1);
    if (on != g_LedOn[led]) {
      g_LedOn[led] = on;
      g_LedLog.push_back({G_OStimCnt, led, on ? 1 : 0});
    }
  }
}

void NvicSignal(int irq) {
  NVIC_Type& nvic = *NVIC;
  uint32_t bit = 1u << (irq % 32);
  if (nvic.ISER[irq / 32].Stored & bit) {
    SIMirqRaise(SIM_EXC_IRQ0 + irq);
  } else {
    nvic.ISPR[irq / 32].Stored |= bit;
  }
}

int ExtiIrq(int line) {
  if (line <= 4) return EXTI0_IRQn + line;
  return line <= 9 ? EXTI9_5_IRQn : EXTI15_10_IRQn;
}

void ExtiEdge(int port, int pin, bool rising) {
  uint32_t route = (SYSCFG->EXTICR[pin / 4].Stored >> ((pin % 4) * 4)) & 0xFu;
  if (route != uint32_t(port)) return;
  EXTI_TypeDef& exti = *EXTI;
  uint32_t line = 1u << pin;
  if ((rising ? exti.RTSR.Stored : exti.FTSR.Stored) & line) {
    exti.PR.Stored |= line;
    if (exti.IMR.Stored & line) NvicSignal(ExtiIrq(pin));
  }
}

uint32_t GpioRead(char* block, unsigned offset, unsigned width) {
  if (offset != offsetof(GPIO_TypeDef, IDR)) return Stored(block, offset, width);
  int port = PortOf(BlockOf(block).Base);
  uint32_t idr = 0;
  for (int pin = 0; pin < 16; ++pin) idr |= uint32_t(PinLevel(port, pin)) << pin;
  return idr;
}

void GpioWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  GPIO_TypeDef& gpio = As<GPIO_TypeDef>(block);
  if (offset == offsetof(GPIO_TypeDef, BSRRL)) {
    gpio.ODR.Stored |= value;
  } else if (offset == offsetof(GPIO_TypeDef, BSRRH)) {
    gpio.ODR.Stored &= ~value;
  } else if (offset == offsetof(GPIO_TypeDef, IDR)) {
    return;  // read-only
  } else {
    Store(block, offset, width, value);
  }
  if (PortOf(BlockOf(block).Base) == LED_PORT) LedsFollow(gpio);
}

void ExtiWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  if (offset == offsetof(EXTI_TypeDef, PR)) {
    As<EXTI_TypeDef>(block).PR.Stored &= ~value;  // write 1 to clear
  } else {
    Store(block, offset, width, value);
  }
}

uint32_t NvicRead(char* block, unsigned offset, unsigned width) {
  // The clear-enable registers read the enables, like the set-enable ones.
  if (offset >= offsetof(NVIC_Type, ICER) && offset < offsetof(NVIC_Type, ICER) + 32)
    offset = offset - offsetof(NVIC_Type, ICER) + offsetof(NVIC_Type, ISER);
  return Stored(block, offset, width);
}

void NvicWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  NVIC_Type& nvic = As<NVIC_Type>(block);
  auto in = [offset](size_t at) { return offset >= at && offset < at + 32; };
  if (in(offsetof(NVIC_Type, ISER))) {
    int word = int(offset - offsetof(NVIC_Type, ISER)) / 4;
    nvic.ISER[word].Stored |= value;
    uint32_t ready = nvic.ISPR[word].Stored & value;
    nvic.ISPR[word].Stored &= ~ready;
    for (int bit = 0; bit < 32; ++bit)
      if (ready & (1u << bit)) SIMirqRaise(SIM_EXC_IRQ0 + word * 32 + bit);
  } else if (in(offsetof(NVIC_Type, ICER))) {
    nvic.ISER[(offset - offsetof(NVIC_Type, ICER)) / 4].Stored &= ~value;
  } else if (in(offsetof(NVIC_Type, ISPR))) {
    int word = int(offset - offsetof(NVIC_Type, ISPR)) / 4;
    for (int bit = 0; bit < 32; ++bit)
      if (value & (1u << bit)) NvicSignal(word * 32 + bit);
  } else if (offset >= offsetof(NVIC_Type, IPR) && offset < offsetof(NVIC_Type, IPR) + 240) {
    Store(block, offset, width, value);
    for (unsigned i = 0; i < width; ++i) {
      unsigned irq = offset - offsetof(NVIC_Type, IPR) + i;
      SIMirqPriority(SIM_EXC_IRQ0 + int(irq), (value >> (8 * i)) & 0xFF);
    }
  } else if (offset == offsetof(NVIC_Type, STIR)) {
    NvicSignal(int(value & 0x1FF));
  } else {
    Store(block, offset, width, value);
  }
}

void ScbWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  Store(block, offset, width, value);
  if (offset == offsetof(SCB_Type, SHPR3)) SIMirqPriority(SIM_EXC_SYSTICK, int(value >> 24));
}

void SysTickWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  Store(block, offset, width, value);
  if (offset != offsetof(SysTick_Type, CTRL)) return;
  SysTick_Type& st = As<SysTick_Type>(block);
  bool on = (value & (SysTick_CTRL_ENABLE | SysTick_CTRL_TICKINT)) == (SysTick_CTRL_ENABLE | SysTick_CTRL_TICKINT);
  uint64_t period = uint64_t((st.LOAD.Stored & SysTick_LOAD_MAX) + 1) * ((value & SysTick_CTRL_CLKSOURCE) ? 1 : 8);
  if (Virtual()) {
    if (on && g_Period == 0) g_NextTick = g_Now + period;
    g_Period = on ? period : 0;
    return;
  }
  if (!on) return;  // the host clock cannot be stopped
  if (g_RealClockStarted) return;
  g_RealClockStarted = true;
  SIMclockStart(int((SIM_CPU_HZ + period / 2) / period));
}

void RccReset(char* block) {
  RCC_TypeDef& rcc = As<RCC_TypeDef>(block);
  rcc.CR.Stored      = RCC_CR_HSION | RCC_CR_HSIRDY | RCC_CR_HSEON | RCC_CR_HSERDY | RCC_CR_PLLON | RCC_CR_PLLRDY;
  rcc.PLLCFGR.Stored = (25u << RCC_PLLCFGR_PLLM_Pos) | (336u << RCC_PLLCFGR_PLLN_Pos) | RCC_PLLCFGR_PLLSRC_HSE |
                       (7u << RCC_PLLCFGR_PLLQ_Pos);
  rcc.CFGR.Stored    = RCC_CFGR_SW_PLL | RCC_CFGR_SWS_PLL | RCC_CFGR_PPRE1_DIV4 | RCC_CFGR_PPRE2_DIV2;
}

// ---- USART6, the console ---------------------------------------------------------------

constexpr uint32_t APB2_HZ = SIM_CPU_HZ / 2;

struct Console {
  uint8_t  RxByte;
  bool     RxFull;
  bool     Overrun;
  int64_t  TxBusyUntil;  // real time: monotonic ns at which TXE comes back
  bool     InputStarted;
} g_Con;
std::condition_variable g_RxTaken;

void StartConsoleInput();

uint32_t UsartRead(char* block, unsigned offset, unsigned width) {
  if (offset == offsetof(USART_TypeDef, SR)) {
    uint32_t sr = Stored(block, offset, width) & ~(USART_SR_TXE | USART_SR_TC | USART_SR_RXNE | USART_SR_ORE);
    if (Virtual() || MonotonicNs() >= g_Con.TxBusyUntil) sr |= USART_SR_TXE | USART_SR_TC;
    if (g_Con.RxFull) sr |= USART_SR_RXNE;
    if (g_Con.Overrun) sr |= USART_SR_ORE;
    return sr;
  }
  if (offset == offsetof(USART_TypeDef, DR)) {
    g_Con.RxFull  = false;
    g_Con.Overrun = false;
    g_RxTaken.notify_all();
    return g_Con.RxByte;
  }
  return Stored(block, offset, width);
}

void UsartWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  USART_TypeDef& usart = As<USART_TypeDef>(block);
  if (offset != offsetof(USART_TypeDef, DR)) {
    Store(block, offset, width, value);
    uint32_t rx = USART_CR1_UE | USART_CR1_RE;
    if (offset == offsetof(USART_TypeDef, CR1) && (value & rx) == rx) StartConsoleInput();
    return;
  }
  uint32_t tx = USART_CR1_UE | USART_CR1_TE;
  if ((usart.CR1.Stored & tx) != tx) return;
  // Ten bit times: start bit, eight data bits, stop bit; a bit lasts BRR bus
  // clocks, two processor cycles each.
  uint64_t cycles = uint64_t(usart.BRR.Stored) * 10 * (SIM_CPU_HZ / APB2_HZ);
  t_After.Out = int(value & 0xFF);
  if (Virtual()) {
    t_After.Cycles += cycles;
  } else {
    g_Con.TxBusyUntil = std::max(g_Con.TxBusyUntil, MonotonicNs()) + int64_t(cycles * 1000000000 / SIM_CPU_HZ);
  }
}

void Receive(uint8_t byte) {
  if (g_Con.RxFull) {
    g_Con.Overrun = true;  // the new byte is lost
    return;
  }
  g_Con.RxByte = byte;
  g_Con.RxFull = true;
}

// The line from standard input: one byte at a time, each once the receiver
// is empty again.
void ConsoleInput() {
  t_BoardThread = true;
  for (;;) {
    uint8_t buf[64];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      DevLock lock;
      g_RxTaken.wait(lock.Hold(), [] { return !g_Con.RxFull; });
      Receive(buf[i]);
    }
  }
}

void StartConsoleInput() {
  if (g_Con.InputStarted) return;
  g_Con.InputStarted = true;
  SimTerminalRaw();
  // The board's threads take none of the program's signals.
  SimAllSignalsBlocked blocked;
  std::thread(ConsoleInput).detach();
}

// ---- The models by bus address -----------------------------------------------------------

constexpr Model GPIO_MODEL    = {GpioRead, GpioWrite, nullptr};
constexpr Model EXTI_MODEL    = {nullptr, ExtiWrite, nullptr};
constexpr Model NVIC_MODEL    = {NvicRead, NvicWrite, nullptr};
constexpr Model SCB_MODEL     = {nullptr, ScbWrite, nullptr};
constexpr Model SYSTICK_MODEL = {nullptr, SysTickWrite, nullptr};
constexpr Model RCC_MODEL     = {nullptr, nullptr, RccReset};
constexpr Model USART_MODEL   = {UsartRead, UsartWrite, nullptr};

const Model* ModelAt(uintptr_t base) {
  if (base >= GPIOA_BASE && base < GPIOA_BASE + GPIO_PORTS * GPIO_PORT_STRIDE) return &GPIO_MODEL;
  switch (base) {
  case EXTI_BASE: return &EXTI_MODEL;
  case NVIC_BASE: return &NVIC_MODEL;
  case SCB_BASE: return &SCB_MODEL;
  case SysTick_BASE: return &SYSTICK_MODEL;
  case RCC_BASE: return &RCC_MODEL;
  case USART6_BASE: return &USART_MODEL;
  default: return nullptr;
  }
}

// ---- Control ---------------------------------------------------------------------------------

std::string Ok() { return "ok"; }
std::string Error(const char* why) { return std::string("error ") + why; }

std::string LedsLine() {
  DevLock lock;
  std::string states, ticks;
  for (int led = 0; led < LEDS; ++led) {
    states += g_LedOn[led] ? '1' : '0';
    long tick = -1;
    for (const SimLedChange& c : g_LedLog)
      if (c.Led == led) tick = long(c.Tick);
    ticks += " " + std::to_string(tick);
  }
  return "leds " + states + ticks;
}

std::string LogLines() {
  DevLock lock;
  std::string out = "log " + std::to_string(g_LedLog.size());
  for (const SimLedChange& c : g_LedLog)
    out += "\n" + std::to_string(c.Tick) + " " + std::to_string(c.Led) + " " + std::to_string(c.On);
  return out;
}

std::string Until(uint32_t tick) {
  if (!Virtual()) {
    while (!TickReached(tick)) usleep(1000);
    return "tick " + std::to_string(G_OStimCnt);
  }
  DevLock lock;
  g_HoldAt = tick;
  g_HoldChange.notify_all();
  g_HoldChange.wait(lock.Hold(), [tick] { return g_Held && TickReached(tick); });
  return "tick " + std::to_string(G_OStimCnt);
}

// One command line; scheduled: run by "at", where only the board actions
// are allowed.
std::string RunCommand(const std::string& line, bool scheduled) {
  char verb[16] = "", arg[32] = "";
  int rest = 0;
  if (sscanf(line.c_str(), "%15s %n", verb, &rest) < 1) return Error("empty command");
  std::string tail = line.substr(size_t(rest));
  std::string what = verb;
  if (what == "press" || what == "release") {
    if (sscanf(tail.c_str(), "%31s", arg) != 1) return Error("press and release need a button");
    return SIMbuttonSet(arg, what == "press") ? Ok() : Error("unknown button");
  }
  if (what == "key") {
    if (tail.size() != 1) return Error("key needs one character");
    SIMusartReceive(uint8_t(tail[0]));
    return Ok();
  }
  if (scheduled) return Error("only press, release and key can be scheduled");
  if (what == "tick") return "tick " + std::to_string(G_OStimCnt);
  if (what == "leds") return LedsLine();
  if (what == "log") return LogLines();
  unsigned long tick = 0;
  int used = 0;
  if (sscanf(tail.c_str(), "%lu %n", &tick, &used) < 1) return Error("a tick number is missing");
  if (what == "until") return Until(uint32_t(tick));
  if (what == "at") {
    if (!Virtual()) return Error("at needs virtual time");
    std::string action = tail.substr(size_t(used));
    std::string check = action.substr(0, action.find(' '));
    if (check != "press" && check != "release" && check != "key") return Error("only press, release and key can be scheduled");
    DevLock lock;
    g_Actions.push_back({uint32_t(tick), action});
    return Ok();
  }
  return Error("unknown command");
}

void ServeControl(int listener) {
  t_BoardThread = true;
  for (;;) {
    int conn = accept(listener, nullptr, nullptr);
    if (conn < 0) continue;
    std::string pending;
    char buf[256];
    ssize_t n;
    while ((n = read(conn, buf, sizeof buf)) > 0) {
      pending.append(buf, size_t(n));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string reply = RunCommand(pending.substr(0, end), false) + "\n";
        pending.erase(0, end + 1);
        if (write(conn, reply.data(), reply.size()) < 0) break;
      }
    }
    close(conn);
  }
}

void StartControl(const char* path) {
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (listener < 0 || strlen(path) >= sizeof addr.sun_path) BoardBug("cannot make the control socket");
  strcpy(addr.sun_path, path);
  unlink(path);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0)
    BoardBug("cannot listen on TOVRIN_SIM_CONTROL");
  SimAllSignalsBlocked blocked;
  std::thread(ServeControl, listener).detach();
}

// The board's start, before main: the environment's choices.
struct BoardStart {
  BoardStart() {
    if (const char* ticks = getenv("TOVRIN_SIM_TICKS")) G_OStimCnt = uint32_t(strtoul(ticks, nullptr, 0));
    if (const char* path = getenv("TOVRIN_SIM_CONTROL")) {
      if (Virtual()) g_HoldAt = G_OStimCnt;
      StartControl(path);
    }
  }
} g_BoardStart;

}  // namespace

// ---- Register access ------------------------------------------------------------------------------

bool SimMap(void* block, size_t size, uintptr_t base) {
  std::lock_guard<std::mutex> lock(g_MapLock);
  int count = g_BlockCount.load();
  if (count == MAX_BLOCKS) BoardBug("too many peripheral blocks");
  const Model* dev = ModelAt(base);
  if (dev != nullptr && dev->Reset != nullptr) dev->Reset(static_cast<char*>(block));
  g_Blocks[count] = {static_cast<char*>(block), size, base, dev};
  g_BlockCount.store(count + 1, std::memory_order_release);
  return true;
}

uint32_t SimRegRead(const void* reg, unsigned width) {
  const Block& b = BlockOf(reg);
  unsigned offset = unsigned(static_cast<const char*>(reg) - b.At);
  DevLock lock;
  if (b.Dev != nullptr && b.Dev->Read != nullptr) return b.Dev->Read(b.At, offset, width);
  return Stored(b.At, offset, width);
}

void SimRegWrite(void* reg, unsigned width, uint32_t value) {
  const Block& b = BlockOf(reg);
  unsigned offset = unsigned(static_cast<char*>(reg) - b.At);
  AfterWrite after;
  {
    DevLock lock;
    t_After = AfterWrite{};
    if (b.Dev != nullptr && b.Dev->Write != nullptr) {
      b.Dev->Write(b.At, offset, width, value);
    } else {
      Store(b.At, offset, width, value);
    }
    after = t_After;
  }
  if (after.Out >= 0) {
    char byte = char(after.Out);
    while (write(STDOUT_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  if (after.Cycles != 0) Spend(after.Cycles);
}

// ---- The board's own interface ----------------------------------------------------------------------

bool SIMbuttonSet(const char* name, bool pressed) {
  for (BoardInput& in : g_Inputs) {
    if (strcmp(in.Name, name) != 0) continue;
    DevLock lock;
    bool before = PinLevel(in.Port, in.Pin);
    in.Pressed = pressed;
    bool after = PinLevel(in.Port, in.Pin);
    if (after != before) ExtiEdge(in.Port, in.Pin, after);
    return true;
  }
  return false;
}

void SIMusartReceive(uint8_t byte) {
  DevLock lock;
  Receive(byte);
}

size_t SIMledLog(SimLedChange* out, size_t max) {
  DevLock lock;
  std::copy_n(g_LedLog.begin(), std::min(max, g_LedLog.size()), out);
  return g_LedLog.size();
}

// The program's own work, counted by the host port at kernel calls from tasks
// and handlers alike (sim/TovrinPortArch.h).
extern "C" void SIMcpuSpend(unsigned cycles) {
  if (Virtual()) Spend(cycles);
}

uint64_t SIMvirtualCycles(void) {
  DevLock lock;
  return g_Now;
}
