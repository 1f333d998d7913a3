// The C library's system interface (newlib) on a bare board.
//
// Console output and input go to the program's own hooks: _write calls
// __write, _read calls __read. Programs that print define __write (and read
// programs __read); the weak defaults here let an image without them link and
// drop its output or see no input. Every descriptor is the console.
//
// The heap is the region the linker script reserves per image
// (__heap_start..__heap_end); _sbrk never moves past it, so malloc fails with
// ENOMEM instead of growing into the port's stacks.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#undef errno
extern "C" int errno;

extern "C" uint8_t __heap_start[], __heap_end[];

extern "C" {

__attribute__((weak)) int __write(int, const char*, int count) {
  return count;
}

__attribute__((weak)) int __read(int, char*, int) {
  return 0;
}

int _write(int fd, char* buf, int count) {
  return __write(fd, buf, count);
}

int _read(int fd, char* buf, int count) {
  return __read(fd, buf, count);
}

void* _sbrk(ptrdiff_t increment) {
  static uint8_t* brk = __heap_start;
  if (increment > __heap_end - brk || increment < __heap_start - brk) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  uint8_t* old = brk;
  brk += increment;
  return old;
}

// The end of the program: interrupts off, stop here. Weak so that test images
// can report the status to their host instead.
__attribute__((weak, noreturn)) void _exit(int) {
  __asm__ volatile("cpsid i" ::: "memory");
  for (;;) {
  }
}

int _close(int) {
  return -1;
}

// A character device: stdio then buffers the console by lines.
int _fstat(int, struct stat* st) {
  st->st_mode = S_IFCHR;
  return 0;
}

int _isatty(int) {
  return 1;
}

int _lseek(int, int, int) {
  return 0;
}

int _kill(int, int) {
  errno = EINVAL;
  return -1;
}

int _getpid(void) {
  return 1;
}

}  // extern "C"
