// USART6, the console: bytes sent go to standard output, bytes typed or
// piped on standard input arrive one at a time. What it does: SimBoard.h.
#include "SimDevice.h"
#include "SimTerminal.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace {

constexpr uint8_t BACKSPACE = 0x08;
constexpr size_t  INPUT_CHUNK = 4096;  // bytes of standard input taken at a time in virtual time

struct Console {
  uint8_t RxByte;
  bool    RxFull;
  bool    Overrun;
  bool    InputStarted;
  // Real time.
  int64_t TxBusyUntil;  // monotonic ns at which TXE comes back
  // Virtual time, in processor cycles.
  uint64_t TxStartAt;  // the byte last written goes from the data register onto the line: TXE
  uint64_t TxDoneAt;   // the line is quiet: TC
  uint8_t  Line[INPUT_CHUNK];  // taken from standard input, on their way down the line
  size_t   LineNext;
  size_t   LineEnd;
  uint64_t LineAt;      // arrival of the byte last sent down the line
  bool     InputEnded;  // standard input is at its end, or unreadable
} g_Con;
std::condition_variable g_RxTaken;

void StartConsoleInput();

// One character on the line: start bit, eight data bits, stop bit, each
// lasting BRR clocks of APB2 (mutex held).
uint64_t CharCycles() {
  return uint64_t(USART6->BRR.Stored) * 10 * SimApbDivider(2);
}

// Virtual time: a status flag changes by itself now; the event brings a
// program that idles or polls for it here.
void FlagsChange() {}

uint32_t UsartRead(char* block, unsigned offset, unsigned width) {
  if (offset == offsetof(USART_TypeDef, SR)) {
    uint32_t sr = Stored(block, offset, width) & ~(USART_SR_TXE | USART_SR_TC | USART_SR_RXNE | USART_SR_ORE);
    if (SimVirtual()) {
      if (SimNow() >= g_Con.TxStartAt) sr |= USART_SR_TXE;
      if (SimNow() >= g_Con.TxDoneAt) sr |= USART_SR_TC;
    } else if (SimClockNs(CLOCK_MONOTONIC) >= g_Con.TxBusyUntil) {
      sr |= USART_SR_TXE | USART_SR_TC;
    }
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
  uint64_t cycles = CharCycles();
  SimAfter().Out = int(value & 0xFF);
  if (SimVirtual()) {
    // The data register hands the byte to the shift register once the line
    // is free, and TXE is back while the byte is still on the line: a
    // program that writes the next byte at once keeps the line busy without
    // waiting out each byte itself, as on the chip.
    uint64_t now    = SimNow();
    g_Con.TxStartAt = std::max(now, g_Con.TxDoneAt);
    g_Con.TxDoneAt  = g_Con.TxStartAt + cycles;
    if (g_Con.TxStartAt > now) SimEventAfter(g_Con.TxStartAt - now, FlagsChange);
    SimEventAfter(g_Con.TxDoneAt - now, FlagsChange);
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

// Reads what standard input has, the erase key of a terminal as the 0x08
// that the programs take for Backspace: a count of bytes, 0 at the end of
// input or on an error, -1 when nothing is ready. wait: until something
// comes.
ssize_t ReadInput(uint8_t* buf, size_t size, bool wait) {
  for (;;) {
    if (!wait) {
      pollfd ready = {STDIN_FILENO, POLLIN, 0};
      int n = poll(&ready, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) return -1;
      if (n < 0 || (ready.revents & POLLNVAL)) return 0;
    }
    ssize_t n = read(STDIN_FILENO, buf, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return -1;
    if (n <= 0) return 0;
    if (int erase = SimTerminalErase(); erase >= 0) std::replace(buf, buf + n, uint8_t(erase), BACKSPACE);
    return n;
  }
}

// Real time: the line from standard input, one byte at a time, each once
// the receiver is empty again.
void ConsoleInput() {
  SimBoardThread();
  for (;;) {
    uint8_t buf[64];
    ssize_t n = ReadInput(buf, sizeof buf, true);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      DevLock lock;
      g_RxTaken.wait(lock.Hold(), [] { return !g_Con.RxFull; });
      Receive(buf[i]);
    }
  }
}

// Virtual time: the line from standard input. The bytes taken arrive one
// character time apart, each a device event, whether or not the program
// has read the one before.
void LineArrival();

// The next byte goes down the line, arriving a character time after the
// last (mutex held).
void LineSend() {
  g_Con.LineAt += CharCycles();
  uint64_t now = SimNow();
  SimEventAfter(g_Con.LineAt > now ? g_Con.LineAt - now : 0, LineArrival);
}

// With no byte on its way, takes what standard input has ready, without
// waiting for more; the clock calls it before virtual time moves on without
// the program, and so does the line once its last byte has arrived
// (mutex released).
void TakeInput() {
  {
    DevLock lock;
    if (g_Con.LineNext < g_Con.LineEnd || g_Con.InputEnded) return;
  }
  uint8_t buf[INPUT_CHUNK];
  ssize_t n = ReadInput(buf, sizeof buf, false);
  DevLock lock;
  if (n == 0) g_Con.InputEnded = true;
  if (n <= 0) return;
  std::copy(buf, buf + n, g_Con.Line);
  g_Con.LineNext = 0;
  g_Con.LineEnd  = size_t(n);
  g_Con.LineAt   = std::max(g_Con.LineAt, SimNow());
  LineSend();
}

void LineArrival() {
  {
    DevLock lock;
    Receive(g_Con.Line[g_Con.LineNext++]);
    if (g_Con.LineNext < g_Con.LineEnd) {
      LineSend();
      return;
    }
  }
  TakeInput();
}

void StartConsoleInput() {
  if (g_Con.InputStarted) return;
  g_Con.InputStarted = true;
  SimTerminalRaw();
  if (SimVirtual()) {
    SimHostInput(TakeInput);
    return;
  }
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
