// USART6, the console: bytes sent go to standard output, bytes typed or
// piped on standard input arrive one at a time. What it does: SimBoard.h.
#include "SimDevice.h"
#include "SimTerminal.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include <unistd.h>

namespace {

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
    if (SimVirtual() || SimClockNs(CLOCK_MONOTONIC) >= g_Con.TxBusyUntil) sr |= USART_SR_TXE | USART_SR_TC;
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
  // Ten bit times: start bit, eight data bits, stop bit; a bit lasts BRR
  // clocks of APB2, which runs at half the processor clock.
  uint64_t cycles = uint64_t(usart.BRR.Stored) * 10 * 2;
  SimAfter().Out = int(value & 0xFF);
  if (SimVirtual()) {
    SimAfter().Cycles += cycles;
  } else {
    uint32_t hz = SimBoardProfileOf().CpuHz;
    g_Con.TxBusyUntil = std::max(g_Con.TxBusyUntil, SimClockNs(CLOCK_MONOTONIC)) + int64_t(cycles * 1000000000 / hz);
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
  SimBoardThread();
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

}  // namespace

const SimModel SIM_USART_MODEL = {UsartRead, UsartWrite, nullptr};

// One character, or a byte by its code ("0x0d"), for the keys that a command
// line cannot carry (Enter, Backspace, a space).
std::string SimCmdKey(const std::string& args) {
  unsigned code = 0;
  int used      = 0;
  if (args.size() == 1) {
    code = uint8_t(args[0]);
  } else if (sscanf(args.c_str(), "0x%2x%n", &code, &used) != 1 || used != 4 || args.size() != 4) {
    return SimError("key needs one character or 0x<two hex digits>");
  }
  SIMusartReceive(uint8_t(code));
  return SimOk();
}

void SIMusartReceive(uint8_t byte) {
  DevLock lock;
  Receive(byte);
}
