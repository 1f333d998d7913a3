// lwIP's clock and its assertion hook, for both operating-system layers.
#include <stdio.h>

#include "LwipPort.h"
#include "lwip/sys.h"

extern "C" {

u32_t sys_now(void) { return G_OStimCnt * LWIP_TICK_MS; }

void LWIPassert(const char* what, const char* file, int line) {
  fprintf(stderr, "lwIP assertion \"%s\" failed at %s:%d\n", what, file, line);
  OSfatal(OS_FATAL_NET_ASSERT);
}

} // extern "C"
