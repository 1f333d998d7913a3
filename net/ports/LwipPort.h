// What the two lwIP operating-system layers (Tovrin/sys_arch.cpp over the
// native kernel API, CMSIS/sys_arch.cpp over CMSIS-RTOS) share: lwIP's
// millisecond clock, the time a wait took, and the fatal stops of the port.
//
// Time: every web build ticks at 200 Hz, so lwIP's milliseconds are 5 ms
// ticks. Waits are rounded to the nearest tick (halves up): a wait of 1 or
// 2 ms does not wait at all, 3 to 7 ms wait one tick. lwIP's own timers are
// multiples of 5 ms and lose nothing; a receive time-out or sleep of 1 or
// 2 ms set by a program becomes a poll (the web server's receive time-out
// must be 3 ms or more to wait at all). The time waited is counted in whole
// ticks too: 0 when the message or token was there, else a multiple of 5.
#ifndef LWIP_PORT_H
#define LWIP_PORT_H

#include <stdint.h>

#include "Tovrin.h"
#include "TovrinPort.h"

constexpr uint32_t LWIP_TICK_MS    = 5;    // one kernel tick at 200 Hz
constexpr int      LWIP_SLOTS      = 16;   // entries of each table of the layers

// Milliseconds since tick t0 (a G_OStimCnt read before the wait).
inline uint32_t LWIPwaited(uint32_t t0) { return (G_OStimCnt - t0) * LWIP_TICK_MS; }

// A received message stored where lwIP asked; NULL there drops it.
inline void LWIPstore(void** where, void* msg) {
  if (where) *where = msg;
}

// Called by sys_thread_new with every thread it makes: the host builds note
// lwIP's stack thread, the one task that may call lwIP's core
// (LwipCoreCheck.cpp); the firmware checks nothing.
#if LWIP_CHECK_CORE_OWNER
void LWIPthreadMade(const char* name, TaskDescr* task);
#else
inline void LWIPthreadMade(const char*, TaskDescr*) {}
#endif

#endif
