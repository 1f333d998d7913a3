// The simulated bus: the device lock, the register blocks the program's
// peripheral records live in, and which device model serves each bus address.
// Locking rules: SimDevice.h.
#include "SimDevice.h"

#include <atomic>
#include <cerrno>
#include <optional>

#include <unistd.h>

namespace {

std::mutex g_Dev;
thread_local bool t_BoardThread;  // one of the board's own threads

struct Block {
  char*           At;
  size_t          Size;
  uintptr_t       Base;
  const SimModel* Dev;
};

constexpr int MAX_BLOCKS = 64;
Block            g_Blocks[MAX_BLOCKS];
std::atomic<int> g_BlockCount{0};
std::mutex       g_MapLock;

thread_local SimAfterAccess t_After;

const Block& BlockOf(const void* reg) {
  auto* at = static_cast<const char*>(reg);
  int count = g_BlockCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    if (at >= g_Blocks[i].At && at < g_Blocks[i].At + g_Blocks[i].Size) return g_Blocks[i];
  }
  BoardBug("register access outside every peripheral block");
}

// One row a device model; blocks of other addresses behave as memory.
const SimModel* ModelAt(uintptr_t base) {
  if (base >= GPIOA_BASE && base < GPIOA_BASE + SIM_GPIO_PORTS * GPIO_PORT_STRIDE) return &SIM_GPIO_MODEL;
  switch (base) {
  case EXTI_BASE: return &SIM_EXTI_MODEL;
  case NVIC_BASE: return &SIM_NVIC_MODEL;
  case SCB_BASE: return &SIM_SCB_MODEL;
  case SysTick_BASE: return &SIM_SYSTICK_MODEL;
  case RCC_BASE: return &SIM_RCC_MODEL;
  case USART6_BASE: return &SIM_USART_MODEL;
  case TIM2_BASE:
  case TIM3_BASE:
  case TIM4_BASE:
  case TIM5_BASE: return &SIM_TIM_MODEL;
  case SDIO_BASE: return &SIM_SDIO_MODEL;
  case DMA2_BASE: return &SIM_DMA_MODEL;
  case SPI3_BASE: return &SIM_SPI3_MODEL;
  case RTC_BASE: return &SIM_RTC_MODEL;
  case ETH_BASE: return &SIM_ETH_MODEL;
  default: return nullptr;
  }
}

}  // namespace

void SimBoardThread() {
  t_BoardThread = true;
}

IrqMask::IrqMask() {
  if (!t_BoardThread) m_Was = OSintCtrl(0);
}

IrqMask::~IrqMask() {
  if (!t_BoardThread) OSintCtrl(m_Was);
}

DevLock::DevLock() : m_Hold(g_Dev) {}

uintptr_t SimBaseOf(const char* block) {
  return BlockOf(block).Base;
}

SimAfterAccess& SimAfter() {
  return t_After;
}

bool SimMap(void* block, size_t size, uintptr_t base) {
  std::lock_guard<std::mutex> lock(g_MapLock);
  int count = g_BlockCount.load();
  if (count == MAX_BLOCKS) BoardBug("too many peripheral blocks");
  const SimModel* dev = ModelAt(base);
  if (dev != nullptr && dev->Reset != nullptr) dev->Reset(static_cast<char*>(block));
  g_Blocks[count] = {static_cast<char*>(block), size, base, dev};
  g_BlockCount.store(count + 1, std::memory_order_release);
  return true;
}

namespace {

// Polling in virtual time. A program that re-reads registers whose values do
// not change, with nothing else in between (no write, no kernel call, no
// interrupt taken, no device event scheduled: virtual time moved by its own
// reads only), is waiting for a device event or the tick, like an idle
// program. Charging each read SIM_ACCESS_CYCLES would make it spin through
// millions of reads per virtual second, its wall time growing with the
// host's speed and load; so once the same registers have been read
// SIM_POLL_READS times unchanged, virtual time moves on to whatever comes
// first (SIMidle), and the next read sees what it brought. A register whose
// value changes (a counter, a flag the device sets) ends the run at once, so
// a loop that polls a clock is never cut short. The one program that a
// chip would time differently: a loop that counts its reads of a register
// that never changes (a driver's poll limit when the device never answers)
// takes a tick or device event per read past the first SIM_POLL_READS.
constexpr unsigned SIM_POLL_READS = 16;

struct PollWatch {
  struct Seen {
    const void* Reg;
    uint32_t    Value;
  };
  static constexpr int REGS = 8;  // registers one poll loop may read
  Seen     Regs[REGS];
  int      Count   = 0;
  unsigned Repeats = 0;  // reads that found a register as the run last saw it
  uint64_t End     = 0;  // virtual time at which the run's last read ended
};
PollWatch g_Poll;  // device mutex held

// Notes a read (mutex held, its cost in t_After); true when the reads so far
// are a poll that has waited long enough.
bool PollRead(const void* reg, uint32_t value) {
  uint64_t now = SimNow();
  PollWatch::Seen* seen = nullptr;
  for (int i = 0; i < g_Poll.Count; ++i) {
    if (g_Poll.Regs[i].Reg == reg) seen = &g_Poll.Regs[i];
  }
  bool same = now == g_Poll.End && !t_After.Events &&
              (seen != nullptr ? seen->Value == value : g_Poll.Count < PollWatch::REGS);
  if (!same) {
    g_Poll = PollWatch{};
    seen   = nullptr;
  }
  g_Poll.End = now + t_After.Cycles;
  if (seen != nullptr) return ++g_Poll.Repeats >= SIM_POLL_READS;
  g_Poll.Regs[g_Poll.Count++] = {reg, value};
  return false;
}

// What an access left to do, with the mutex released.
void Finish(const SimAfterAccess& after) {
  if (after.Out >= 0) {
    char byte = char(after.Out);
    while (write(STDOUT_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  if (after.Cycles != 0 || after.Events) SimSpend(after.Cycles);
}

// One register access: the model's part (access) under the mutex, charged
// its processor time, then what it left to do. access returns the value read,
// or nullopt for a write.
template <typename Access>
void Run(const void* reg, Access access) {
  const Block& b = BlockOf(reg);
  unsigned offset = unsigned(static_cast<const char*>(reg) - b.At);
  SimAfterAccess after;
  bool polled = false;
  {
    DevLock lock;
    t_After = SimAfterAccess{};
    std::optional<uint32_t> read = access(b, offset);
    if (SimVirtual()) {
      t_After.Cycles += SIM_ACCESS_CYCLES;
      if (!read) {
        g_Poll = PollWatch{};
      } else if (!t_BoardThread) {
        polled = PollRead(reg, *read);
      }
    }
    after = t_After;
  }
  Finish(after);
  if (polled) SIMidle();
}

}  // namespace

uint32_t SimRegRead(const void* reg, unsigned width) {
  uint32_t value;
  Run(reg, [&](const Block& b, unsigned offset) -> std::optional<uint32_t> {
    if (b.Dev != nullptr && b.Dev->Read != nullptr) {
      value = b.Dev->Read(b.At, offset, width);
    } else {
      value = Stored(b.At, offset, width);
    }
    return value;
  });
  return value;
}

void SimRegWrite(void* reg, unsigned width, uint32_t value) {
  Run(reg, [&](const Block& b, unsigned offset) -> std::optional<uint32_t> {
    if (b.Dev != nullptr && b.Dev->Write != nullptr) {
      b.Dev->Write(b.At, offset, width, value);
    } else {
      Store(b.At, offset, width, value);
    }
    return std::nullopt;
  });
}
