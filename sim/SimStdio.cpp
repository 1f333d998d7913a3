// The host's stand-in for the firmware's C library glue (platform/
// syscalls.cpp): a program that supplies the console hooks __write (and
// __read) gets its standard output (and input) through them, as on the
// target, so that printf reaches the simulated USART and costs its time
// there. Standard output is unbuffered, as the console is on the target.
// Programs without the hooks (the kernel's tests, say) keep the host's
// streams.
#define _GNU_SOURCE 1
#include <cstdio>

extern "C" int __write(int handle, const char* buf, int count) __attribute__((weak));
extern "C" int __read(int handle, char* buf, int count) __attribute__((weak));

namespace {

ssize_t HookWrite(void*, const char* buf, size_t size) {
  return __write(1, buf, int(size));
}

ssize_t HookRead(void*, char* buf, size_t size) {
  return __read(0, buf, int(size));
}

struct ConsoleStreams {
  ConsoleStreams() {
    if (__write != nullptr) {
      stdout = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, HookWrite, nullptr, nullptr});
      setvbuf(stdout, nullptr, _IONBF, 0);
    }
    if (__read != nullptr) {
      stdin = fopencookie(nullptr, "r", cookie_io_functions_t{HookRead, nullptr, nullptr, nullptr});
    }
  }
} g_ConsoleStreams;

}  // namespace
