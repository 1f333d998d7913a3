/*
 * Runs a TCP echo inside one lwIP stack by handing each outgoing IP packet back as input.
 * NetLoopStart must come first, since the exchange connects to the default interface's address.
 * NetLoopEcho then starts a server thread and shares one job record with it: the buffers, a
 * semaphore for "listening" and one for "served".
 */
#include "NetLoop.h"

#include <cstring>

#include "lwip/api.h"
#include "lwip/netifapi.h"
#include "lwip/tcpip.h"

namespace {

struct EchoJob {
  char*     InBuf;
  size_t    InSize;
  char*     OutBuf;
  sys_sem_t Listening;
  sys_sem_t Served;
};

err_t LoopOutput(netif* nif, pbuf* p, const ip4_addr_t*) {
  // The sender keeps p, for TCP perhaps to retransmit it, so the input gets its own copy. A
  // refused copy is still ours to free; the loss is not reported.
  pbuf* q = pbuf_clone(PBUF_RAW, PBUF_POOL, p);
  if (q != nullptr && nif->input(q, nif) != ERR_OK) pbuf_free(q);
  return ERR_OK;
}

err_t LoopInit(netif* nif) {
  nif->name[0] = 'l';
  nif->name[1] = 'p';
  nif->output  = LoopOutput;
  nif->mtu     = 1500;
  // No Ethernet or ARP flag: packets start at the IP header, and tcpip_input passes them to IP.
  nif->flags   = NETIF_FLAG_LINK_UP;
  return ERR_OK;
}

void EchoServer(void* arg) {
  EchoJob* job = static_cast<EchoJob*>(arg);
  netconn* listener = netconn_new(NETCONN_TCP);
  netconn_bind(listener, IP4_ADDR_ANY, 80);
  netconn_listen(listener);
  // Signalled only after the listen, so that the client's connect finds an open port.
  sys_sem_signal(&job->Listening);
  netconn* conn = nullptr;
  if (netconn_accept(listener, &conn) == ERR_OK) {
    netbuf* in = nullptr;
    if (netconn_recv(conn, &in) == ERR_OK) {
      uint16_t n = netbuf_copy(in, job->InBuf, static_cast<uint16_t>(job->InSize - 1));
      job->InBuf[n] = '\0';
      memcpy(job->OutBuf, job->InBuf, n);
      netconn_write(conn, job->OutBuf, n, NETCONN_COPY);
      netbuf_delete(in);
    }
    netconn_close(conn);
    netconn_delete(conn);
  }
  netconn_delete(listener);
  sys_sem_signal(&job->Served);
}

} // namespace

void NetLoopStart(netif* nif) {
  tcpip_init(nullptr, nullptr);
  ip4_addr_t ip, mask, gw;
  IP4_ADDR(&ip, 192, 168, 1, 10);
  IP4_ADDR(&mask, 255, 255, 255, 0);
  IP4_ADDR(&gw, 192, 168, 1, 1);
  netifapi_netif_add(nif, &ip, &mask, &gw, nullptr, LoopInit, tcpip_input);
  netifapi_netif_set_default(nif);
  netifapi_netif_set_up(nif);
}

const char* NetLoopEcho(const char* request, char* inBuf, size_t inSize, char* outBuf, int serverPrio) {
  // Static, because the server thread still holds its address if the wait for Listening times out
  // and this function returns.
  static EchoJob job;
  job = {inBuf, inSize, outBuf, nullptr, nullptr};
  sys_sem_new(&job.Listening, 0);
  sys_sem_new(&job.Served, 0);
  sys_thread_new("HTTP server", EchoServer, &job, 2048, serverPrio);
  if (sys_arch_sem_wait(&job.Listening, 2000) == SYS_ARCH_TIMEOUT) return "the server does not listen";

  const char* failed = nullptr;
  size_t length = strlen(request);
  netconn* conn = netconn_new(NETCONN_TCP);
  if (netconn_connect(conn, netif_ip4_addr(netif_default), 80) != ERR_OK) {
    failed = "no connection to port 80";
  } else if (netconn_write(conn, request, length, NETCONN_COPY) != ERR_OK) {
    failed = "the request was not sent";
  } else {
    netbuf* answer = nullptr;
    char back[64] = {};
    if (netconn_recv(conn, &answer) != ERR_OK) {
      failed = "no answer";
    } else {
      netbuf_copy(answer, back, sizeof back - 1);
      netbuf_delete(answer);
      // back holds 63 characters and a NUL, so a request of 64 counts as failed even if echoed
      // whole.
      if (length >= sizeof back || strcmp(back, request) != 0) failed = "the answer is not the request";
    }
  }
  netconn_close(conn);
  netconn_delete(conn);
  if (!failed && sys_arch_sem_wait(&job.Served, 2000) == SYS_ARCH_TIMEOUT) failed = "the server did not close";
  sys_sem_free(&job.Listening);
  sys_sem_free(&job.Served);
  return failed;
}
