// The stack thread's retry of a write that found lwIP's heap full.
//
// A netconn write (sockets write through netconns too) that gets ERR_MEM
// stays in the stack thread, in the state NETCONN_WRITE, until its
// connection's sent or poll callback retries it: an acknowledgement of its
// own data, or lwIP's poll every second. A connection with nothing in
// flight, such as the next answer while the end of the one before still
// holds the heap, has only the poll. The heap comes free in the stack
// thread, when an acknowledgement, a close or a timer releases segments;
// after every message and timer it handles, the thread calls this hook
// (LWIP_TCPIP_THREAD_ALIVE, lwipopts.h), which gives each waiting write the
// poll callback's retry at once. A retry that still finds no memory costs a
// failed allocation and leaves the write waiting, as before.
//
// Only a connection whose callback argument is one of the netconn pool's
// records belongs to a netconn; a connection made through the raw API has an
// argument of its own, which must not be read as a netconn (a connection not
// yet accepted has no poll callback either). The netconn layer's poll
// callback retries the write (tcp_write and tcp_output) or, at most, wakes
// the task that wrote: it neither frees nor unlinks a connection, so the
// list stays as it is while it is walked. Writes only: the same callback
// counts down a waiting close's polls, which a retry here would spend early.
#include <cstdint>

#include "lwip/api.h"
#include "lwip/memp.h"
#include "lwip/priv/memp_priv.h"
#include "lwip/priv/tcp_priv.h"

namespace {

// Whether arg is the start of one of the netconn pool's records (laid out
// as memp_init_pool lays them: a header of MEMP_SIZE before each).
bool IsNetconn(const void* arg) {
  const memp_desc* pool = memp_pools[MEMP_NETCONN];
  uintptr_t first  = uintptr_t(LWIP_MEM_ALIGN(pool->base)) + MEMP_SIZE;
  uintptr_t stride = MEMP_SIZE + MEMP_ALIGN_SIZE(pool->size);
  uintptr_t at     = uintptr_t(arg);
  return at >= first && at < first + pool->num * stride && (at - first) % stride == 0;
}

}  // namespace

extern "C" void LWIPwriteRetry(void) {
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
    if (pcb->poll == nullptr || !IsNetconn(pcb->callback_arg)) continue;
    if (static_cast<const netconn*>(pcb->callback_arg)->state == NETCONN_WRITE) pcb->poll(pcb->callback_arg, pcb);
  }
}
