// Polled USART6 output, check tally and semihosting exit for test images.
#include "TargetTest.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "stm32f4_regs.h"

namespace {

int g_passed;
int g_failed;
bool g_usartOn;

void PutChar(char c) {
  if (!g_usartOn) {
    USART6->CR1 = USART_CR1_UE | USART_CR1_TE;
    g_usartOn = true;
  }
  while ((USART6->SR & USART_SR_TXE) == 0) {
  }
  USART6->DR = static_cast<uint8_t>(c);
}

void PutText(const char* text) {
  while (*text != '\0') {
    PutChar(*text++);
  }
}

// Semihosting operation and the reason code that carries an exit status.
constexpr uint32_t SYS_EXIT_EXTENDED = 0x20;
constexpr uint32_t ADP_STOPPED_APPLICATION_EXIT = 0x20026;

}  // namespace

void TTprintf(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  PutText(line);
}

bool TTcheck(bool ok, const char* what) {
  ++(ok ? g_passed : g_failed);
  TTprintf("%s %s\n", ok ? "ok  " : "FAIL", what);
  return ok;
}

void TTdone(void) {
  TTprintf("%d passed, %d failed\n", g_passed, g_failed);
  TTexit(g_failed == 0 ? 0 : 1);
}

void TTexit(int status) {
  const uint32_t block[2] = {ADP_STOPPED_APPLICATION_EXIT, static_cast<uint32_t>(status)};
  register uint32_t op __asm__("r0") = SYS_EXIT_EXTENDED;
  register const uint32_t* arg __asm__("r1") = block;
  __asm__ volatile("bkpt 0xAB" : : "r"(op), "r"(arg) : "memory");
  for (;;) {
  }
}

// The C library's way out (exit, abort, return from main) ends the test too,
// with its status, instead of stopping the core until the guard time-out.
extern "C" [[noreturn]] void _exit(int status) {
  TTexit(status);
}
