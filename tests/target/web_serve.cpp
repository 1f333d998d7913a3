// The web server on the Cortex-M4 under QEMU, for both kernel APIs: the
// "HTTP server" task with the test site's memory files (tests/web/site),
// lwIP over the loop interface (NetLoop.h) under the real port and 200 Hz
// tick, and a netconn client in the start-up task (native) or main thread
// (CMSIS-RTOS). Every stored file is fetched and compared byte for byte with
// its record (the SSI pages by their stored header and an expansion), so the
// image also shows the web server's flash and RAM beside lwIP's.
#include <cstring>

#include "NetLoop.h"
#include "TargetIrq.h"
#include "TargetTest.h"
#include "Tovrin.h"
#include "WebReady.h"
#include "WebServer.h"
#include "fs.h"
#include "lwip/api.h"
#include "system_stm32f4xx.h"
#if OS_CMSIS_RTOS
#include "cmsis_os.h"
TaskDescr* G_TaskMainID;
#endif

void CGIinit(void) {}
void POSTinit(void) {}
void SSIinit(void) {
  SSInewVar("RTOS_ID", "Tovrin", nullptr);
  SSInewVar("LED", "ON", nullptr);
}

namespace {

netif g_NetIF;

// What shows that a page of the test site was expanded.
const char* Expanded(const char* path) {
  if (strcmp(path, "/LED.shtml") == 0) return "-->LED on<";
#if OS_CMSIS_RTOS
  if (strcmp(path, "/TaskList.shtml") == 0) return "not available with CMSIS RTOS API";
#else
  if (strcmp(path, "/TaskList.shtml") == 0) return "\r\nHTTP server    Running   3 ";
#endif
  return "-->Tovrin";
}

// Fetches path and compares the answer, as it arrives, with want (length
// bytes); with prefix only its first length bytes. Also looks for needle.
bool Fetch(const char* path, const uint8_t* want, int32_t length, bool prefix, const char* needle) {
  static char request[64];
  snprintf(request, sizeof request, "GET %s HTTP/1.0\r\n\r\n", path);
  netconn* c = netconn_new(NETCONN_TCP);
  netconn_set_recvtimeout(c, 20000);
  bool same = netconn_connect(c, netif_ip4_addr(&g_NetIF), 80) == ERR_OK &&
              netconn_write(c, request, strlen(request), NETCONN_COPY) == ERR_OK;
  int32_t at = 0;
  bool found = needle == nullptr;
  size_t matched = 0;
  netbuf* in = nullptr;
  while (same && netconn_recv(c, &in) == ERR_OK) {
    do {
      void* data;
      u16_t n;
      netbuf_data(in, &data, &n);
      const char* bytes = static_cast<const char*>(data);
      for (u16_t i = 0; i < n; ++i, ++at) {
        if (at < length && bytes[i] != static_cast<char>(want[at])) same = false;
        if (!found) {
          matched = bytes[i] == needle[matched] ? matched + 1 : (bytes[i] == needle[0] ? 1 : 0);
          found = needle[matched] == '\0';
        }
      }
    } while (netbuf_next(in) >= 0);
    netbuf_delete(in);
  }
  netconn_close(c);
  netconn_delete(c);
  return same && found && (prefix ? at >= length : at == length);
}

void Run() {
  TTstartTick(SystemCoreClock / WEB_TICK_HZ);
  NetLoopStart(&g_NetIF);
#if OS_CMSIS_RTOS
  G_TaskMainID = G_OStaskNow;
#endif
  http_server_init();
  TTcheck(WebWaitReady(2000), "the server listens and reports ready");
  static char what[80];
  for (const FsFileEntry* f = g_FsRoot; f != nullptr; f = f->next) {
    bool ssi = strstr(f->path, ".shtm") != nullptr;
    int32_t length = f->length;
    if (ssi) length = static_cast<int32_t>(strstr(reinterpret_cast<const char*>(f->data), "\r\n\r\n") + 4 -
                                           reinterpret_cast<const char*>(f->data));
    snprintf(what, sizeof what, "%s %s", f->path, ssi ? "expanded under its stored header" : "byte for byte");
    TTcheck(Fetch(f->path, f->data, length, ssi, ssi ? Expanded(f->path) : nullptr), what);
  }
  TTprintf("served after %lu ticks\n", static_cast<unsigned long>(G_OStimCnt));
  TTdone();
}

} // namespace

extern "C" void IdleTask(int) {
  for (;;) __asm__ volatile("wfi");
}

extern "C" void TIMcallBack(void) {}

#if OS_CMSIS_RTOS

namespace {
void TaskMain(void const*) { Run(); }
osThreadDef(TaskMain, osPriorityRealtime, 1, 2048);
} // namespace

int main() { osKernelStart(osThread(TaskMain), nullptr); }

#else

int main() {
  OSstart();
  Run();
}

#endif
