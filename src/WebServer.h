// The web server's page engine and its two front ends.
//
// The "HTTP server" task (httpserver-socket or httpserver-netconn, one per
// build) accepts one connection at a time, reads the request once into
// g_RqstBuf and answers it with a stored file: a complete HTTP/1.0 response
// kept in the memory file system (fs.h) or on volume "0" of the SD card. The
// server writes no header of its own. Paths that name no file go to the CGI
// handlers (GET) or the POST handlers registered here; pages whose path holds
// ".shtm" or ".stm" are expanded by SSIexpand (server-side includes) with the
// variables registered here before they are sent.
//
// Everything here runs in the "HTTP server" task: the tables are filled by
// WebServerInit (which calls the demonstration's CGIinit, POSTinit and
// SSIinit) and read by that task alone, so nothing is locked but the console.
//
// Outside text is never trusted with a length: every copy into the 32-byte
// names, values and operands, and every write into the page output, is
// bounded and cut cleanly (NUL-terminated) at its limit.
#ifndef WEB_SERVER_H
#define WEB_SERVER_H

#include <stdint.h>

#include "Tovrin.h"

// ---- Build switches ----------------------------------------------------------------
// WEB_FILES_SD 1: the web files come from the SD card (the builds 12, 13,
// 112 and 113), else from memory. Set by tovrin_web() in the build
// description.
#ifndef WEB_FILES_SD
#define WEB_FILES_SD 0
#endif

extern "C" {

// ---- What the web server shares with the demonstration's start-up -------------------
constexpr uint32_t EVT_NET_READY = 0x1; // the interface has its address
constexpr uint32_t EVT_WEB_READY = 0x2; // the server listens on port 80
#if OS_CMSIS_RTOS
extern TaskDescr* G_TaskMainID; // the main thread, which receives the ready signals
#endif

// ---- Sizes ---------------------------------------------------------------------------
constexpr int WEB_NAME_SIZE   = 32;    // name and value fields, operands: 31 characters and a NUL
constexpr int WEB_MAX_VARS    = 48;
constexpr int WEB_MAX_CGI     = 8;
constexpr int WEB_MAX_POST    = 8;
constexpr int WEB_MAX_UPDATES = 16;
constexpr int WEB_MAX_PAIRS   = 10;
constexpr int WEB_RQST_SIZE   = 8192;  // request, NUL included
constexpr int WEB_PAGE_IN     = 14336; // SSI page text, NUL included
constexpr int WEB_PAGE_OUT    = 16384; // expanded page, or one chunk of a stored file
constexpr int WEB_INCLUDE_PIECE = 256; // an included file is copied in pieces of this size
constexpr int WEB_TICK_HZ     = 200;

// A client gets this long to deliver its request before the server drops it
// and serves the next one. It outlasts one request lost and sent again: a
// client whose SYN had to be sent again (a full listen queue) sends a lost
// request again only after 3 s (Linux's fall-back time-out), and a server
// that gave up before then answered it with nothing, or a reset. The
// CMSIS-RTOS layer rounds milliseconds to 5 ms ticks and turns 1 or 2 ms
// into no wait at all; five seconds are 1000 ticks under either API.
constexpr int WEB_RECV_TIMEOUT_MS = 5000;

// ---- Records -------------------------------------------------------------------------

// A command variable's routine: writes its text at out (at most end - out
// characters) and returns the position behind it; it needs no NUL.
typedef char* (*SSIcommand)(char* out, char* end);

// A CGI or POST handler: the pairs of the query or body (names, values; a
// value is NULL for a pair without "="); returns the page to send or NULL to
// let the next handler of the path try.
typedef const char* (*CGIhandler)(int count, char* names[], char* values[]);

typedef void (*SSIupdater)(void);

struct SSIvar {
  char       Name[WEB_NAME_SIZE];  // empty: a free entry
  char       Value[WEB_NAME_SIZE]; // rewritten in place by updaters (SSIgetVar)
  SSIcommand Command;              // non-NULL: a command variable, for exec
};

struct CGIspec {
  const char* Path; // not copied: valid for the whole run
  CGIhandler  Handler;
};

struct HttpVerb {
  const char* Prefix; // the method and one space
  uint8_t     Code;
};

enum : uint8_t { HTTP_GET = 0, HTTP_HEAD, HTTP_POST, HTTP_PUT, HTTP_DELETE, HTTP_TRACE,
                 HTTP_OPTIONS, HTTP_CONNECT, HTTP_PATCH };

// ---- Tables and buffers (the "HTTP server" task's) ----------------------------------
extern SSIvar   g_MyVars[WEB_MAX_VARS];
extern CGIspec  g_CGIspec[WEB_MAX_CGI];
extern CGIspec  g_POSTspec[WEB_MAX_POST];
extern SSIupdater g_SSIupdateFct[WEB_MAX_UPDATES];
extern int32_t  g_nCGIspec, g_nPOSTspec, g_nSSIupd;
extern char*    g_CGIparam[WEB_MAX_PAIRS];
extern char*    g_CGIvalue[WEB_MAX_PAIRS];
extern char     g_RqstBuf[WEB_RQST_SIZE];
extern char     g_PageInBuf[WEB_PAGE_IN];
extern char     g_PageOutBuf[WEB_PAGE_OUT];
extern const HttpVerb g_MyVerbs[9];

// ---- Registry (WebServer.cpp) --------------------------------------------------------
int   WebServerInit(void);
int   SSInewVar(const char* name, const char* value, SSIcommand command); // 0, or -1 when full
char* SSIgetVar(const char* name); // "NAME", "$NAME", "{NAME}", "${NAME}"; the value buffer or NULL
SSIvar* SSIfindVar(const char* name); // the same lookup, giving the whole entry
int   CGInewHandler(const char* path, CGIhandler handler);  // index, or -1 when full
int   POSTnewHandler(const char* path, CGIhandler handler); // index, or -1 when full
int   SSInewUpdate(SSIupdater updater);                     // 0, or -1 when full
int   SSIvarUpdate(void);
const char* CGIprocess(char* path);
// rest: the request behind the space that ended the path, up to the NUL
// behind what was received; nothing beyond that NUL is read or written.
const char* POSTprocess(char* path, char* rest);
int   CGIparse(char* text);

// The demonstration's hooks, called by WebServerInit in this order.
void CGIinit(void);
void POSTinit(void);
void SSIinit(void);

// ---- Page expansion (WebServerSsi.cpp) -----------------------------------------------
// Expands the NUL-terminated page in into out (size bytes, NUL included);
// the result is the length written. Output that does not fit is cut at
// size - 1 characters.
int         SSIexpand(char* out, int size, const char* in);
const char* SSIgetRHS(const char* text, const char* key, int32_t* length);
int         SSIevalExpr(const char* text);

// ---- Task list page (WebServerTasks.cpp) ---------------------------------------------
char* WebPageRTOS(char* out, char* end);

// ---- Console ------------------------------------------------------------------------------
// The print lock (G_OSmutex) around console output of the task.
void WEBprintLock(void);
void WEBprintUnlock(void);

// ---- Front ends (httpserver-socket or httpserver-netconn) -------------------------------
void http_server_init(void);
void WebserverTask(void* arg);

} // extern "C"

#endif
