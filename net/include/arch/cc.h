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

// Debian's lwIP source (its port patch to sockets.c) leaves the length
// byte of socket addresses to the port: lwIP's own socket records have one.
#define IP4ADDR_SOCKADDR_SET_LEN(sin)  ((sin)->sin_len = sizeof(struct sockaddr_in))
#define IP6ADDR_SOCKADDR_SET_LEN(sin6) ((sin6)->sin6_len = sizeof(struct sockaddr_in6))
#define IPADDR_SOCKADDR_GET_LEN(addr)  ((socklen_t)(addr)->sa.sa_len)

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
