// lwIP's compiler and platform header: the same for the firmware (GCC for
// arm-none-eabi with newlib) and the host (GCC on Linux with glibc).
//
// Integer types, byte order (little-endian on both), structure packing
// (GCC's attribute) and the formatted-output types come from lwIP's own
// defaults over <stdint.h> and <inttypes.h>; nothing is redefined here.
#ifndef LWIP_ARCH_CC_H
#define LWIP_ARCH_CC_H

#include <stdio.h>
#include <sys/time.h> // struct timeval for the sockets' time-outs

// errno and its codes from the C library (the socket calls set them).
#define LWIP_ERRNO_STDINCLUDE 1

#ifdef __cplusplus
extern "C" {
#endif

// An lwIP assertion: the message on the console, then the fatal stop
// (net/ports/sys_time.cpp).
void LWIPassert(const char* what, const char* file, int line) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#define LWIP_PLATFORM_DIAG(x) \
  do {                        \
    printf x;                 \
  } while (0)
#define LWIP_PLATFORM_ASSERT(x) LWIPassert((x), __FILE__, __LINE__)

#endif
