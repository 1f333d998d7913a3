// The front end over lwIP's netconn API (builds without LWIP_SOCKET): the
// "HTTP server" task listens on port 80 and serves one connection at a time.
// Each connection gets WEB_RECV_TIMEOUT_MS to deliver its request, so a
// client that connects and says nothing holds the others up no longer.
#include "httpserver.h"
#include "lwip/api.h"

namespace {

void Write(void* conn, const char* data, int length) {
  netconn_write_partly(static_cast<netconn*>(conn), data, static_cast<size_t>(length), NETCONN_COPY, nullptr);
}

// Serves one accepted connection and closes it; the accept loop deletes it.
void WebserverProcess(netconn* conn) {
  netconn_set_recvtimeout(conn, WEB_RECV_TIMEOUT_MS);
  netbuf* in = nullptr;
  if (netconn_recv(conn, &in) == ERR_OK && in != nullptr && netconn_err(conn) == ERR_OK) {
    u16_t max = in->p->tot_len < WEB_RQST_SIZE - 1 ? in->p->tot_len : WEB_RQST_SIZE - 1;
    u16_t n = pbuf_copy_partial(in->p, g_RqstBuf, max, 0);
    g_RqstBuf[n] = '\0';
    HTTPanswer(Write, conn);
  }
  netconn_close(conn);
  netbuf_delete(in);
}

} // namespace

void WebserverTask(void*) {
  HTTPstart();
  netconn* listener = netconn_new_with_proto_and_callback(NETCONN_TCP, 0, nullptr);
  if (listener == nullptr) HTTPpark("Cannot create a netconn connection");
  if (netconn_bind(listener, nullptr, 80) != ERR_OK) {
    netconn_close(listener);
    netconn_delete(listener);
    HTTPpark("Cannot bind the connection to port 80");
  }
  if (netconn_listen_with_backlog(listener, 0xFF) != ERR_OK) HTTPpark("Cannot listen on port 80");
  HTTPready();
  for (;;) {
    netconn* conn = nullptr;
    if (netconn_accept(listener, &conn) == ERR_OK) {
      WebserverProcess(conn);
      netconn_delete(conn);
    }
  }
}
