// Both front ends end to end on the host: the "HTTP server" task over lwIP,
// whose loop interface (NetLoop.h) carries 127.0.0.1, and a client, the
// test's own task (more urgent than the server), using lwIP's netconn API.
// One source, built per front end (LWIP_SOCKET), kernel API (OS_CMSIS_RTOS)
// and page store (WEB_FILES_SD: the test site's stored files copied onto a
// FAT image made by mkfs.fat, in the simulated STM32-P407's card slot). Each
// test runs in a process of its own, in virtual time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "NetLoop.h"
#include "WebFiles.h"
#include "WebReady.h"
#include "WebServer.h"
#include "WebTestSite.h"
#include "lwip/api.h"
#include "lwip/netifapi.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "ntest.h"
#if OS_CMSIS_RTOS
#include "cmsis_os.h"
#endif
#if WEB_FILES_SD
#include "SimBoard.h"
#include "SimSdCard.h"
#endif

#if OS_CMSIS_RTOS
TaskDescr* G_TaskMainID;
#endif

namespace {

struct VirtualTime {
  VirtualTime() { setenv("TOVRIN_SIM_CLOCK", "virtual", 1); }
} g_VirtualTime;

netif      g_Loop;
ip4_addr_t g_Ip;

constexpr int kReceiveTicks = WEB_RECV_TIMEOUT_MS / 5;
constexpr uint32_t kPollTicks = 2 * TCP_SLOW_INTERVAL / 5; // lwIP polls a netconn's connection every second

const std::vector<std::string> kSite = {"/TaskList.shtml", "/LED.shtml",     "/plain.html", "/inc.html",
                                        "/images/big.png", "/default.shtml", "/404.html"};

bool Ssi(const std::string& path) { return path.find(".shtm") != std::string::npos; }

std::string Header(const std::string& stored) { return stored.substr(0, stored.find("\r\n\r\n") + 4); }

#if WEB_FILES_SD
std::string g_Image;

int Tool(const std::string& cmd) { return system(("MTOOLS_SKIP_CHECK=1 " + cmd + " >/dev/null 2>&1").c_str()); }

// A FAT16 image with the test site's stored files at their paths, an
// empty page and a "/default.html", in the card slot.
void PrepareCard() {
  g_Image = "/tmp/tovrin-web-" + std::to_string(getpid()) + ".img";
  unlink(g_Image.c_str());
  ASSERT_EQ(Tool("mkfs.fat -C -n TOVRIN " + g_Image + " 8192"), 0);
  ASSERT_EQ(Tool("mcopy -s -i " + g_Image + " " + WEB_SITE_TREE + "/* ::/"), 0);
  std::string extra = g_Image + ".dir";
  ASSERT_EQ(Tool("mkdir -p " + extra), 0);
  std::ofstream(extra + "/empty.shtml").close();
  std::ofstream(extra + "/default.html") << WebStored("/plain.html");
  ASSERT_EQ(Tool("mcopy -i " + g_Image + " " + extra + "/empty.shtml " + extra + "/default.html ::/"), 0);
  Tool("rm -rf " + extra);
  SimSdCardProfile card;
  ASSERT_TRUE(SIMsdInsert(g_Image.c_str(), &card));
  // The slot keeps the image open; nothing else needs its name, and the
  // program does not end through exit, so the name goes now.
  unlink(g_Image.c_str());
}
#endif

// lwIP over the loop interface at 127.0.0.1, and the card in the SD builds
// unless card is false.
void NetUp(bool card = true) {
  NetLoopStart(&g_Loop);
  ip4_addr_t mask, gw;
  IP4_ADDR(&g_Ip, 127, 0, 0, 1);
  IP4_ADDR(&mask, 255, 0, 0, 0);
  IP4_ADDR(&gw, 0, 0, 0, 0);
  netifapi_netif_set_addr(&g_Loop, &g_Ip, &mask, &gw);
#if WEB_FILES_SD
  if (card) PrepareCard();
#else
  (void)card;
#endif
#if OS_CMSIS_RTOS
  G_TaskMainID = G_OStaskNow;
#endif
}

// The network, then the web server; returns once it listens.
void Start() {
  NetUp();
  http_server_init();
  ASSERT_TRUE(WebWaitReady(20000)) << "the server never reported ready";
}

// What the connection receives until the server closes it, read as packet
// buffers: a netconn_recv that waits would hold one of lwIP's two netbufs,
// which the server's netconn_recv needs.
std::string ReadToEnd(netconn* c) {
  std::string got;
  pbuf* in = nullptr;
  while (netconn_recv_tcp_pbuf(c, &in) == ERR_OK) {
    for (const pbuf* q = in; q != nullptr; q = q->next) got.append(static_cast<const char*>(q->payload), q->len);
    pbuf_free(in);
  }
  return got;
}

// One request and its whole answer. With bytewise, the request goes one
// byte per segment, a tick apart, for as long as the server takes them.
std::string Fetch(const std::string& request, bool bytewise = false) {
  netconn* c = netconn_new(NETCONN_TCP);
  netconn_set_recvtimeout(c, 60000);
  std::string answer;
  if (netconn_connect(c, &g_Ip, 80) != ERR_OK) {
    answer = "(no connection)";
  } else {
    if (!bytewise) {
      netconn_write(c, request.data(), request.size(), NETCONN_COPY);
    } else {
      for (char byte : request) {
        if (netconn_write(c, &byte, 1, NETCONN_COPY) != ERR_OK) break;
        NTticks(1);
      }
    }
    answer = ReadToEnd(c);
  }
  netconn_close(c);
  netconn_delete(c);
  return answer;
}

std::string Get(const std::string& path) { return Fetch("GET " + path + " HTTP/1.0\r\n\r\n"); }

TEST(Serve, EveryStoredFile) {
  NTrun([] {
    Start();
    for (const std::string& path : kSite) {
      std::string stored = WebStored(path);
      std::string answer = Get(path);
      if (Ssi(path)) {
        EXPECT_EQ(answer.rfind(Header(stored), 0), 0u) << path << ": " << answer;
      } else {
        EXPECT_EQ(answer, stored) << path;
      }
    }
    std::string home = Get("/default.shtml");
    EXPECT_NE(home.find("<h1><!--#echo var=\"${RTOS_ID}\"-->Tovrin</h1>"), std::string::npos) << home;
    EXPECT_NE(home.find("-->" + WebStored("/inc.html")), std::string::npos) << home;
    EXPECT_NE(home.find("Demo hundred and ten"), std::string::npos) << home;
    EXPECT_EQ(home.find("Another demo"), std::string::npos) << home;
    std::string tasks = Get("/TaskList.shtml");
#if OS_CMSIS_RTOS
    EXPECT_NE(tasks.find("RTOS task info is not available with CMSIS RTOS API"), std::string::npos) << tasks;
#else
    EXPECT_NE(tasks.find("\r\nHTTP server    Running   3 "), std::string::npos) << tasks;
    EXPECT_NE(tasks.find("\r\nA&E            Blocked   0     N/A"), std::string::npos) << tasks; // the client
#endif
    EXPECT_EQ(Get("/nothing.html"), WebStored("/404.html"));
    EXPECT_EQ(Fetch("HEAD /plain.html HTTP/1.0\r\n\r\n"), WebStored("/404.html"));
#if WEB_FILES_SD
    // The card holds "/default.html", which "/" then names; an empty page
    // expands to nothing and is answered with "/404.html".
    EXPECT_EQ(Get("/"), WebStored("/plain.html"));
    EXPECT_EQ(Get("/empty.shtml"), WebStored("/404.html"));
#else
    EXPECT_EQ(Get("/"), home);
    for (const FsHandle& h : fs_memory) EXPECT_FALSE(h.inUse);
#endif
  });
}

TEST(Serve, Handlers) {
  NTrun([] {
    Start();
    g_Seen.clear();
    std::string led = Get("/leds.cgi?led=1&led=4");
    EXPECT_EQ(g_Seen, "leds: led=1 led=4\n");
    EXPECT_EQ(led.rfind(Header(WebStored("/LED.shtml")), 0), 0u) << led;
    EXPECT_NE(led.find("-->LED on<!--#elif"), std::string::npos) << led;
    g_Seen.clear();
    EXPECT_EQ(Fetch("POST /lcd.cgi HTTP/1.0\r\nHost: x\r\nContent-Length: 15\r\n\r\nline0=Hi%21&x=1"), led);
    EXPECT_EQ(g_Seen, "lcd: line0=Hi! x=1\n");
    EXPECT_EQ(Get("/LED.shtml?led=1"), WebStored("/404.html"));
  });
}

// A client that connects and sends nothing holds the server for the receive
// time-out, no longer: the next client is answered once it has passed.
TEST(Serve, IdleClient) {
  NTrun([] {
    Start();
    static tcp_pcb* idle;
    tcpip_callback([](void*) {
      idle = tcp_new();
      tcp_connect(idle, &g_Ip, 80, nullptr);
    }, nullptr);
    NTticks(2);
    uint32_t t0 = NTnow();
    EXPECT_EQ(Get("/plain.html"), WebStored("/plain.html"));
    EXPECT_GE(static_cast<int>(NTnow() - t0), kReceiveTicks - 2);
    EXPECT_EQ(Get("/inc.html"), WebStored("/inc.html"));
  });
}

// A request lost on its way is sent again by the client: by Linux 3 s
// later when the connection's SYN had to be sent again too (a full listen
// queue, frames dropped under load). The server still waits for it.
TEST(Serve, RequestSentAgainAfterThreeSeconds) {
  NTrun([] {
    Start();
    netconn* c = netconn_new(NETCONN_TCP);
    netconn_set_recvtimeout(c, 60000);
    ASSERT_EQ(netconn_connect(c, &g_Ip, 80), ERR_OK);
    NTticks(3 * WEB_TICK_HZ + WEB_TICK_HZ / 2);
    const std::string request = "GET /plain.html HTTP/1.0\r\n\r\n";
    netconn_write(c, request.data(), request.size(), NETCONN_COPY);
    EXPECT_EQ(ReadToEnd(c), WebStored("/plain.html"));
    netconn_close(c);
    netconn_delete(c);
  });
}

// A write that finds lwIP's heap full goes on as soon as memory is free
// again, not at lwIP's poll of its connection (every second): the heap is
// taken in the stack thread while the server is about to answer, as the
// unacknowledged ends of earlier answers take it, and given back in the
// stack thread some time later, as their acknowledgements do.
TEST(Serve, WriteWaitsForMemoryOnly) {
  NTrun([] {
    Start();
    netconn* c = netconn_new(NETCONN_TCP);
    ASSERT_EQ(netconn_connect(c, &g_Ip, 80), ERR_OK);
    const std::string request = "GET /images/big.png HTTP/1.0\r\n\r\n";
    ASSERT_EQ(netconn_write(c, request.data(), request.size(), NETCONN_COPY), ERR_OK);
    // Queued behind the request's delivery, before the server (less urgent
    // than the stack thread) can answer: the heap in small pieces, less the
    // last few, room for acknowledgements but not for a segment of data.
    static std::vector<pbuf*> hoard;
    tcpip_callback([](void*) {
      while (pbuf* p = pbuf_alloc(PBUF_RAW, 256, PBUF_RAM)) hoard.push_back(p);
      for (int i = 0; i < 3; ++i) {
        pbuf_free(hoard.back());
        hoard.pop_back();
      }
    }, nullptr);
    NTticks(kPollTicks / 2);
    tcpip_callback([](void*) {
      for (pbuf* p : hoard) pbuf_free(p);
    }, nullptr);
    uint32_t freed = NTnow();
    std::string answer = ReadToEnd(c);
    EXPECT_EQ(answer, WebStored("/images/big.png"));
    EXPECT_LT(NTnow() - freed, 10u) << "ticks from the heap's release to the answer's end";
    netconn_close(c);
    netconn_delete(c);
  });
}

// The stack thread's retry of waiting writes touches netconn connections
// only: a connection of lwIP's raw API, whose callback argument is a record
// of its own that happens to read as a netconn with a write waiting, keeps
// its poll callback for lwIP's own polls.
TEST(Serve, WriteRetryLeavesRawConnectionsAlone) {
  NTrun([] {
    Start();
    static netconn lookalike;
    static int polls;
    static tcp_pcb* raw;
    lookalike.state = NETCONN_WRITE;
    tcpip_callback([](void*) {
      raw = tcp_new();
      tcp_arg(raw, &lookalike);
      tcp_poll(raw, [](void*, tcp_pcb*) -> err_t { ++polls; return ERR_OK; }, 255);  // lwIP's every two minutes
      tcp_connect(raw, &g_Ip, 80, nullptr);
    }, nullptr);
    NTticks(20);  // the handshake and the server's accept: many messages of the stack thread
    EXPECT_EQ(raw->state, ESTABLISHED);
    EXPECT_EQ(polls, 0) << "the raw connection's poll callback was called as a netconn's";
    tcpip_callback([](void*) { tcp_abort(raw); }, nullptr);
    NTticks(1);
  });
}

// The server closes first, so it keeps each connection in TIME-WAIT for
// two minutes; the client, whose end is closed, may open its next one from
// the same port (Linux does when its choice of ports has come round) with
// a higher sequence number. That connection is served after the client's
// first SYN is sent again, not refused for the two minutes by an
// acknowledgement of the old connection the client can only reset.
TEST(Serve, ClientPortStillInTimeWait) {
  NTrun([] {
    Start();
    constexpr u16_t kPort = 40000;
    for (int i = 0; i < 2; ++i) {
      netconn* c = netconn_new(NETCONN_TCP);
      netconn_set_recvtimeout(c, 60000);
      ASSERT_EQ(netconn_bind(c, &g_Ip, kPort), ERR_OK) << "connection " << i;
      uint32_t t0 = NTnow();
      ASSERT_EQ(netconn_connect(c, &g_Ip, 80), ERR_OK) << "connection " << i;
      EXPECT_LT(NTnow() - t0, uint32_t(10 * WEB_TICK_HZ)) << "ticks to connect, connection " << i;
      const std::string request = "GET /plain.html HTTP/1.0\r\n\r\n";
      netconn_write(c, request.data(), request.size(), NETCONN_COPY);
      EXPECT_EQ(ReadToEnd(c), WebStored("/plain.html")) << "connection " << i;
      netconn_close(c);
      netconn_delete(c);
      // lwIP's next initial sequence number grows by its slow ticks since
      // its start, which run while a connection is open or in TIME-WAIT:
      // twenty seconds take it well past the bytes the first connection
      // used, as time does Linux's.
      NTticks(20 * WEB_TICK_HZ);
    }
  });
}

TEST(Serve, HostileRequests) {
  NTrun([] {
    Start();
    const std::string led = Get("/leds.cgi");
    const std::string notFound = WebStored("/404.html");
    const std::string field(300, 'n'), value(300, 'v');
    const struct {
      std::string request;
      bool bytewise;
      const std::string* answer;
      std::string seen;
    } cases[] = {
        {"POST /lcd.cgi HTTP/1.0\r\nContent-Length: -5\r\n\r\nline0=abc", false, &led, "lcd:\n"},
        {"POST /lcd.cgi HTTP/1.0\r\nContent-Length: 99999\r\n\r\nline0=abc", false, &led, "lcd: line0=abc\n"},
        {"POST /lcd.cgi HTTP/1.0\r\nContent-Length: 9", false, &led, "lcd:\n"},
        {"GET /leds.cgi?led=% HTTP/1.0\r\n\r\n", false, &led, "leds: led=%\n"},
        {"GET /leds.cgi?led=1%4 HTTP/1.0\r\n\r\n", false, &led, "leds: led=1%4\n"},
        {"GET /leds.cgi?" + field + "=" + value + " HTTP/1.0\r\n\r\n", false, &led, "leds: " + field + "=" + value + "\n"},
        // The request is read once: here that is its first byte, no method.
        {"GET /plain.html HTTP/1.0\r\n\r\n", true, &notFound, ""},
    };
    for (const auto& c : cases) {
      g_Seen.clear();
      EXPECT_EQ(Fetch(c.request, c.bytewise), *c.answer) << c.request.substr(0, 80);
      EXPECT_EQ(g_Seen, c.seen) << c.request.substr(0, 80);
      EXPECT_EQ(Get("/plain.html"), WebStored("/plain.html")) << "after " << c.request.substr(0, 80);
    }
    // Longer than one segment: the path is in the first.
    std::string longer = "GET /plain.html HTTP/1.0\r\nX-Long: " + std::string(2500, 'x') + "\r\n\r\n";
    EXPECT_EQ(Fetch(longer), WebStored("/plain.html"));
    EXPECT_EQ(Get("/inc.html"), WebStored("/inc.html"));
  });
}

// With port 80 taken, the server says so and never reports ready.
TEST(Serve, BindFailure) {
  NTrun([] {
    NetUp();
    netconn* taken = netconn_new(NETCONN_TCP);
    ASSERT_EQ(netconn_bind(taken, nullptr, 80), ERR_OK);
    ASSERT_EQ(netconn_listen(taken), ERR_OK);
    fflush(stdout);
    testing::internal::CaptureStdout();
    http_server_init();
    EXPECT_FALSE(WebWaitReady(2000));
    fflush(stdout);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "The file system is ready\nCannot bind the connection to port 80");
  });
}

#if WEB_FILES_SD
// Without a card the server says so and retries every 2000 ticks; once the
// card is in, it mounts it, says so, and reports ready.
TEST(Serve, MountRetry) {
  NTrun([] {
    NetUp(false);
    fflush(stdout);
    testing::internal::CaptureStdout();
    http_server_init();
    EXPECT_FALSE(WebWaitReady(1000));
    PrepareCard();
    EXPECT_TRUE(WebWaitReady(3000));
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "**** ERROR: Failed to mount the SD/MMC card\n            Retrying in 10 s\n"
              "\n*** OK: SD/MMC card mounted\n\nThe file system is ready\n");
    EXPECT_EQ(Get("/plain.html"), WebStored("/plain.html"));
  });
}
#endif

} // namespace
