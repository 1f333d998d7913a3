// The request logic of both front ends: method, path, default page, CGI or
// POST handler, then the file sent as stored or expanded by the SSI engine.
#include <stdio.h>
#include <string.h>

#include "WebFiles.h"
#include "httpserver.h"
#include "lwip/sys.h"

#if OS_CMSIS_RTOS
#include "cmsis_os.h"
#endif

// Requests are answered one at a time, so these three buffers are shared without a lock.
char g_RqstBuf[WEB_RQST_SIZE];
char g_PageInBuf[WEB_PAGE_IN];
char g_PageOutBuf[WEB_PAGE_OUT];

// The space in each prefix is part of the match, so "GETX /" is no GET.
const HttpVerb g_MyVerbs[9] = {
    {"GET ", HTTP_GET},         {"HEAD ", HTTP_HEAD},       {"POST ", HTTP_POST},
    {"PUT ", HTTP_PUT},         {"DELETE ", HTTP_DELETE},   {"TRACE ", HTTP_TRACE},
    {"OPTIONS ", HTTP_OPTIONS}, {"CONNECT ", HTTP_CONNECT}, {"PATCH ", HTTP_PATCH},
};

namespace {

#if OS_CMSIS_RTOS
constexpr int HTTP_PRIO = osPriorityLow;
#else
constexpr int HTTP_PRIO = 3;
#endif

void Say(const char* text) {
  WEBprintLock();
  puts(text);
  WEBprintUnlock();
}

int Method(const char* request) {
  for (const HttpVerb& v : g_MyVerbs) {
    if (strncmp(request, v.Prefix, strlen(v.Prefix)) == 0) return v.Code;
  }
  return -1;
}

bool Exists(const char* path) {
  WebFile f;
  if (!WEBopen(&f, path)) return false;
  WEBclose(&f);
  return true;
}

void SendStored(WebFile* f, HttpWrite write, void* conn) {
  // Sends the file in pieces of at most WEB_PAGE_OUT bytes; the loop ends on 0 as well as on a
  // negative answer at the end of the file.
  for (int n; (n = WEBread(f, g_PageOutBuf, WEB_PAGE_OUT)) > 0;) write(conn, g_PageOutBuf, n);
}

// Opens the file that answers the request and gives its path, or NULL.
const char* Open(WebFile* f) {
  int method = Method(g_RqstBuf);
  char* path = strchr(g_RqstBuf, ' ');
  if (method < 0 || path == nullptr) return nullptr;
  while (*path == ' ') ++path;
  char* rest = strchr(path, ' ');
  // Cuts the request in place: "GET /a.html HTTP/1.0" leaves the path "/a.html" and rest at
  // "HTTP/1.0", which is what a POST handler gets with the headers and body behind it.
  if (rest != nullptr) *rest++ = '\0';

  // The literals are only read from here on; the one write into the path came before this line.
  if (strcmp(path, "/") == 0) path = const_cast<char*>(Exists("/default.html") ? "/default.html" : "/default.shtml");
  if (method == HTTP_GET) {
    if (WEBopen(f, path)) return path;
    // A stored file wins over a CGI handler of the same path, because the handler is asked only
    // when the open fails.
    const char* page = CGIprocess(path);
    return page != nullptr && WEBopen(f, page) ? page : nullptr;
  }
  if (method == HTTP_POST && rest != nullptr) {
    const char* page = POSTprocess(path, rest);
    return page != nullptr && WEBopen(f, page) ? page : nullptr;
  }
  // Methods that are recognised but not served, such as HEAD and PUT, end here and are answered
  // with the 404 page.
  return nullptr;
}

} // namespace

void HTTPstart(void) {
  WebServerInit();
  WEBmount();
  Say("The file system is ready");
}

void HTTPready(void) {
#if OS_CMSIS_RTOS
  osSignalSet(G_TaskMainID, static_cast<int32_t>(EVT_WEB_READY));
#else
  Tovrin(OPER_EVT_SET, TSKgetID("A&E"), EVT_WEB_READY);
#endif
}

void HTTPpark(const char* message) {
  WEBprintLock();
  printf("%s", message);
  WEBprintUnlock();
  for (;;) Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, -1);
}

void HTTPanswer(HttpWrite write, void* conn) {
  WebFile f;
  const char* path = Open(&f);
  if (path != nullptr) {
    // The test looks at the page finally chosen, so a page named by a CGI or POST handler is
    // expanded too.
    if (strstr(path, ".shtm") == nullptr && strstr(path, ".stm") == nullptr) {
      SendStored(&f, write, conn);
      WEBclose(&f);
      return;
    }
    SSIvarUpdate();
    int n = WEBread(&f, g_PageInBuf, WEB_PAGE_IN - 1);
    if (n == WEB_PAGE_IN - 1) Say("httpserver_netcomm: File too big for g_PageInBuf");
    g_PageInBuf[n] = '\0';
    WEBclose(&f);
    int len = SSIexpand(g_PageOutBuf, WEB_PAGE_OUT, g_PageInBuf);
    // An expansion of length 0 falls through to the 404 page; the page file is closed by then.
    if (len != 0) {
      write(conn, g_PageOutBuf, len);
      return;
    }
  }
  if (WEBopen(&f, "/404.html")) {
    SendStored(&f, write, conn);
    WEBclose(&f);
  }
}

void http_server_init(void) { sys_thread_new("HTTP server", WebserverTask, nullptr, 2048, HTTP_PRIO); }
