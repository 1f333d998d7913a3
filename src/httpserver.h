// What the two front ends (httpserver-socket, httpserver-netconn) share:
// the task's start, its ready report and the answer to one request. A front
// end owns only its network calls: listening, accepting, reading the request
// once and writing the answer.
#ifndef HTTPSERVER_H
#define HTTPSERVER_H

#include "WebServer.h"

// Sends length bytes of data on the connection; failures are ignored.
typedef void (*HttpWrite)(void* conn, const char* data, int length);

// The engine's tables, then the page store (mounted, in the SD card
// builds), then "The file system is ready".
void HTTPstart(void);
// Reports EVT_WEB_READY to the start-up task: called once the server
// listens, so that "The Webserver is ready" means it.
void HTTPready(void);
// Prints why the server cannot listen and parks the task for ever.
[[noreturn]] void HTTPpark(const char* message);
// Answers the request in g_RqstBuf (NUL-terminated where the received bytes
// end) on the connection: the stored file, the expanded page, or
// "/404.html". Each file opened is closed once.
void HTTPanswer(HttpWrite write, void* conn);

#endif
