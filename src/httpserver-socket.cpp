// The front end over lwIP's BSD socket API (LWIP_SOCKET builds): the
// "HTTP server" task listens on port 80 and serves one connection at a time.
// Each connection gets WEB_RECV_TIMEOUT_MS to deliver its request, so a
// client that connects and says nothing holds the others up no longer.
#include <string.h>

#include "httpserver.h"
#include "lwip/sockets.h"

namespace {

void Write(void* conn, const char* data, int length) {
  lwip_write(*static_cast<int*>(conn), data, static_cast<size_t>(length));
}

// Serves one accepted connection and closes it. A failed accept (-1) comes
// here too: its read fails.
void WebserverProcess(int conn) {
  timeval wait = {WEB_RECV_TIMEOUT_MS / 1000, (WEB_RECV_TIMEOUT_MS % 1000) * 1000};
  lwip_setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  int n = lwip_read(conn, g_RqstBuf, WEB_RQST_SIZE - 1);
  if (n >= 0) {
    g_RqstBuf[n] = '\0';
    HTTPanswer(Write, &conn);
  }
  lwip_close(conn);
}

} // namespace

void WebserverTask(void*) {
  HTTPstart();
  int s = lwip_socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) HTTPpark("Cannot create the socket");
  sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_len         = sizeof addr;
  addr.sin_family      = AF_INET;
  addr.sin_port        = PP_HTONS(80);
  addr.sin_addr.s_addr = PP_HTONL(INADDR_ANY);
  if (lwip_bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    HTTPpark("Cannot bind the connection to port 80");
  }
  if (lwip_listen(s, 5) < 0) HTTPpark("Cannot listen on port 80");
  HTTPready();
  for (;;) {
    sockaddr_in peer;
    socklen_t length = sizeof peer;
    WebserverProcess(lwip_accept(s, reinterpret_cast<sockaddr*>(&peer), &length));
  }
}
