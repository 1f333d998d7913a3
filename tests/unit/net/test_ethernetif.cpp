// The Ethernet interface's receive path over the simulated MAC, both kernel
// APIs: the board set-up, the interface added to lwIP with an input function
// that records each frame, and frames put on the wire by the test. Cases:
// frames that complete under one interrupt are all delivered before the
// receive thread waits again; frames spanning descriptors, wrapping from the
// last buffer of the ring to the first, and arriving while every descriptor
// is full (reception suspended until the interface gives descriptors back);
// the checksums on the wire (the MAC's, lwIP's ICMP ones, fragments) and
// checked on reception; the link handler; the DHCP task when lwIP's DHCP
// client cannot start; the management counters passing half their range;
// the DMA's word writes into a receive buffer off a word boundary; and
// frames queued for a busy stack thread.
#include "ntest.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "SimDevice.h"
#include "SimEth.h"
#include "NetAddr.h"
#include "TovrinPort.h"
#include "ethernetif.h"
#include "lwip/init.h"
#include "lwip/mem.h"
#include "lwip/netifapi.h"
#include "lwip/tcpip.h"
#include "stm32f4x7_eth_bsp.h"

#if OS_CMSIS_RTOS
osThreadId G_TaskMainID;
#endif

namespace {

using Bytes = std::vector<uint8_t>;

netif              g_If;
std::vector<Bytes> g_Got;  // frames lwIP was given, in order

err_t Record(pbuf* p, netif*) {
  Bytes frame(p->tot_len);
  pbuf_copy_partial(p, frame.data(), p->tot_len, 0);
  g_Got.push_back(frame);
  pbuf_free(p);
  return ERR_OK;
}

void Start() {
  ETH_BSP_Config();
  G_OSisrTbl[ETH_IRQn + 1] = ETH_IRQHandler;
  lwip_init();
  ip4_addr_t any = {};
  netif_add(&g_If, &any, &any, &any, nullptr, ethernetif_init, Record);
}

// Frame n of length bytes to the board's address, of a local ethertype
// (no checksum for the MAC to check), with a pattern of its own.
Bytes FrameOf(int n, size_t length) {
  Bytes f(length);
  const uint8_t head[14] = {0x02, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, uint8_t(n), 0x88, 0xB5};
  memcpy(f.data(), head, sizeof head);
  for (size_t i = sizeof head; i < length; ++i) f[i] = uint8_t(i * 7 + n);
  return f;
}

struct RxCase {
  const char*         Name;
  std::vector<size_t> Lengths;  // frames in order
  bool                Together; // all on the wire before the interrupt is taken
};

// Frames go on the wire one after the other (or all with interrupts
// masked, so that one interrupt stands for all of them); every one must
// come out whole and in order.
void RunCase(const RxCase& c) {
  std::vector<Bytes> sent;
  if (c.Together) OSintCtrl(0);
  for (size_t i = 0; i < c.Lengths.size(); ++i) {
    sent.push_back(FrameOf(int(i), c.Lengths[i]));
    SIMethReceive(sent.back().data(), sent.back().size());
    if (!c.Together) NTticks(1);
  }
  if (c.Together) OSintCtrl(1);
  NTticks(2);
  ASSERT_EQ(g_Got.size(), sent.size()) << c.Name;
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(g_Got[i], sent[i]) << c.Name << ": frame " << i;
}

void PrintTo(const RxCase& c, std::ostream* os) { *os << c.Name; }

const RxCase* g_Case;

void RunCaseBody() {
  Start();
  RunCase(*g_Case);
}

class Ring : public ::testing::TestWithParam<RxCase> {};

} // namespace

TEST_P(Ring, FramesComeOutWholeAndInOrder) {
  g_Case = &GetParam();
  NTrun(RunCaseBody);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ring,
    ::testing::Values(
        // Three frames under one interrupt: a thread that takes one frame a
        // token leaves two in the ring.
        RxCase{"burst", {60, 1000, 1514}, true},
        // Longer than a buffer: two descriptors.
        RxCase{"spanning", {3000}, false},
        // The fifth frame starts in the ring's last buffer and goes on in the
        // first.
        RxCase{"wrap", {100, 100, 100, 100, 3000}, false},
        // Seven frames for five descriptors: the MAC suspends reception with
        // two frames in its FIFO until the interface gives descriptors back.
        RxCase{"unavailable", {200, 200, 200, 200, 200, 200, 200}, true},
        // Round the ring three times.
        RxCase{"round", {64, 128, 256, 512, 1024, 1514, 64, 128, 256, 512, 1024, 1514, 60, 61, 62}, false}),
    [](const ::testing::TestParamInfo<RxCase>& info) { return std::string(info.param.Name); });

// The MAC runs at the speed and duplex that the board's PHY reports from its
// own status register (the simulated PHYs: 100 Mb/s, full duplex).
TEST(Phy, MacTakesTheNegotiatedSpeedAndDuplex) {
  NTrun([] {
    Start();
    EXPECT_EQ(EthInitStatus, ETH_SUCCESS);
    EXPECT_EQ(ETH->MACCR & (ETH_MACCR_FES | ETH_MACCR_DM), ETH_MACCR_FES | ETH_MACCR_DM);
  });
}

// The PHY's link-change handler flips the link state only when the PHY
// reports a change (register 18 bit 13).
TEST(Link, ChangeOnlyWhenReported) {
  NTrun([] {
    Start();
    Eth_Link_ITHandler(1);
    EXPECT_EQ(EthLinkStatus, 0);
    SimRunCommand("link down", false);
    Eth_Link_ITHandler(1);
    EXPECT_EQ(EthLinkStatus, 0xFF);
    Eth_Link_ITHandler(1);
    EXPECT_EQ(EthLinkStatus, 0xFF);
    SimRunCommand("link up", false);
    Eth_Link_ITHandler(1);
    EXPECT_EQ(EthLinkStatus, 0);
  });
}

// A DHCP client that cannot start (no memory for its record in lwIP's heap)
// leaves the interface at the default address, reported as the fall-back,
// instead of reading the record that is not there.
TEST(Dhcp, ClientThatCannotStartFallsBack) {
  NTrun([] {
#if OS_CMSIS_RTOS
    G_TaskMainID = G_OStaskNow;
#endif
    ETH_BSP_Config();
    G_OSisrTbl[ETH_IRQn + 1] = ETH_IRQHandler;
    NetAddr_Init();
    LwIP_Init();
    while (mem_malloc(16) != nullptr) {
    }
    NTthread("DHCP Client", [](void*) { LwIP_DHCP_task(0); });
    NTticks(10);
    ASSERT_NE(netif_default, nullptr);
    EXPECT_TRUE(ip4_addr_cmp(netif_ip4_addr(netif_default), &G_IPnetDefIP));
  });
}

namespace {

// One's complement sum of 16-bit words, folded.
uint16_t Sum(const uint8_t* p, size_t n, uint32_t sum = 0) {
  for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
  if (n & 1) sum += uint32_t(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(sum);
}

constexpr uint8_t  PROTO_ICMP = 1, PROTO_TCP = 6, PROTO_UDP = 17;
constexpr uint16_t IP_MORE = 0x2000;  // more fragments, in the flags and offset word
constexpr size_t   IP_AT = 14, PAYLOAD_AT = 14 + 20;

// Offset of the transport checksum in the payload.
size_t SumAt(uint8_t proto) { return proto == PROTO_ICMP ? 2 : proto == PROTO_TCP ? 16 : 6; }

// An IPv4 frame to the board of protocol proto with payloadLen bytes of
// transport header and data, fragment word frag (flags and offset), all
// checksums 0.
Bytes Ipv4Frame(uint8_t proto, size_t payloadLen, uint16_t frag = 0) {
  Bytes f = FrameOf(1, PAYLOAD_AT + payloadLen);
  f[12] = 0x08;
  f[13] = 0x00;
  const uint8_t ip[20] = {0x45, 0, uint8_t((20 + payloadLen) >> 8), uint8_t(20 + payloadLen), 0, 1,
                          uint8_t(frag >> 8), uint8_t(frag), 64, proto, 0, 0, 192, 168, 1, 1, 192, 168, 1, 10};
  memcpy(&f[IP_AT], ip, sizeof ip);
  size_t at = PAYLOAD_AT + SumAt(proto);
  f[at] = f[at + 1] = 0;
  if (proto == PROTO_UDP) {  // UDP length
    f[PAYLOAD_AT + 4] = uint8_t(payloadLen >> 8);
    f[PAYLOAD_AT + 5] = uint8_t(payloadLen);
  }
  return f;
}

// Whether the IPv4 header checksum of f holds.
bool HeaderSumHolds(const Bytes& f) { return Sum(&f[IP_AT], 20) == 0xFFFF; }

// Whether the IPv4 header and transport checksums of f hold.
bool ChecksumsHold(const Bytes& f) {
  const uint8_t* ip = &f[IP_AT];
  size_t total = size_t(ip[2] << 8 | ip[3]);
  if (!HeaderSumHolds(f)) return false;
  uint32_t pseudo = 0;
  if (ip[9] != PROTO_ICMP) pseudo = Sum(ip + 12, 8) + ip[9] + uint32_t(total - 20);
  return Sum(ip + 20, total - 20, pseudo) == 0xFFFF;
}

// Puts the ICMP checksum in, as lwIP does: over the payload of f.
void SoftwareSum(Bytes& f) {
  uint16_t sum = uint16_t(~Sum(&f[PAYLOAD_AT], f.size() - PAYLOAD_AT));
  f[PAYLOAD_AT + 2] = uint8_t(sum >> 8);
  f[PAYLOAD_AT + 3] = uint8_t(sum);
}

Bytes g_Sent;

void WatchSent(const uint8_t* frame, size_t length) { g_Sent.assign(frame, frame + length); }

// Hands f to the interface's output and lets the MAC send it.
void Transmit(const Bytes& f) {
  pbuf* p = pbuf_alloc(PBUF_RAW, uint16_t(f.size()), PBUF_RAM);
  pbuf_take(p, f.data(), uint16_t(f.size()));
  g_If.linkoutput(&g_If, p);
  pbuf_free(p);
  NTticks(1);
}

constexpr uint8_t PROTOCOLS[] = {PROTO_ICMP, PROTO_TCP, PROTO_UDP};

struct TxCase {
  const char* Name;
  uint8_t     Proto;
  uint16_t    Frag;  // flags and offset: 0 for a whole datagram
};

// What lwIP hands the interface: ICMP with its own checksum, whole or
// fragmented (a ping reply over 1472 bytes); TCP and UDP with theirs left to
// the MAC (0).
constexpr TxCase TX_CASES[] = {
    {"ICMP", PROTO_ICMP, 0},        {"ICMP first fragment", PROTO_ICMP, IP_MORE},
    {"ICMP last fragment", PROTO_ICMP, 185}, {"TCP", PROTO_TCP, 0},
    {"UDP", PROTO_UDP, 0},          {"UDP fragment", PROTO_UDP, IP_MORE | 185},
};

} // namespace

// Every frame the interface sends reaches the wire with good checksums: the
// IPv4 header's always; a whole datagram's transport checksum (ICMP's from
// lwIP, TCP's and UDP's from the MAC); a fragment's payload as lwIP made it.
TEST(Checksum, GoodOnTheWire) {
  NTrun([] {
    Start();
    SIMethWatch(WatchSent);
    for (const TxCase& c : TX_CASES) {
      Bytes f = Ipv4Frame(c.Proto, 101, c.Frag);
      if (c.Proto == PROTO_ICMP) SoftwareSum(f);
      g_Sent.clear();
      Transmit(f);
      ASSERT_EQ(g_Sent.size(), f.size()) << c.Name;
      if (c.Frag == 0) {
        EXPECT_TRUE(ChecksumsHold(g_Sent)) << c.Name;
      } else {
        EXPECT_TRUE(HeaderSumHolds(g_Sent)) << c.Name;
        EXPECT_TRUE(std::equal(f.begin() + PAYLOAD_AT, f.end(), g_Sent.begin() + PAYLOAD_AT)) << c.Name;
      }
    }
  });
}

// The MAC asked for the full insertion puts an ICMP checksum in only over a
// field of 0x0000; over a filled one it writes zeros, as the chip does.
TEST(Checksum, MacInsertsIcmpOnlyOverZero) {
  NTrun([] {
    Start();
    SIMethWatch(WatchSent);
    for (bool filled : {false, true}) {
      Bytes f = Ipv4Frame(PROTO_ICMP, 101);
      if (filled) SoftwareSum(f);
      ETH_DMADESCTypeDef* d = DMATxDescToSet;
      memcpy(ETH_DescBuffer(d), f.data(), f.size());
      ETH_DMATxDescChecksumInsertionConfig(d, ETH_DMATxDesc_ChecksumTCPUDPICMPFull);
      g_Sent.clear();
      ETH_Prepare_Transmit_Descriptors(uint16_t(f.size()));
      NTticks(1);
      ASSERT_EQ(g_Sent.size(), f.size()) << filled;
      EXPECT_TRUE(HeaderSumHolds(g_Sent)) << filled;
      if (filled) {
        EXPECT_EQ(g_Sent[PAYLOAD_AT + 2] | g_Sent[PAYLOAD_AT + 3], 0);
      } else {
        EXPECT_TRUE(ChecksumsHold(g_Sent));
      }
    }
  });
}

// With checksum checking on, the MAC drops a frame whose IPv4 header or
// transport checksum is wrong; the good frame gets through.
TEST(Checksum, CheckedOnReception) {
  NTrun([] {
    Start();
    SIMethWatch(WatchSent);
    for (uint8_t proto : PROTOCOLS) {
      Bytes f = Ipv4Frame(proto, 101);
      if (proto == PROTO_ICMP) SoftwareSum(f);
      Transmit(f);  // the MAC puts the others in
      Bytes good = g_Sent;  // addressed to the board itself
      Bytes badHeader = good;
      badHeader[IP_AT + 8] ^= 1;  // TTL
      Bytes badPayload = good;
      badPayload.back() ^= 1;
      g_Got.clear();
      for (const Bytes* b : {&badHeader, &badPayload, &good}) SIMethReceive(b->data(), b->size());
      NTticks(2);
      ASSERT_EQ(g_Got.size(), 1u) << int(proto);
      EXPECT_EQ(g_Got[0], good) << int(proto);
    }
  });
}

namespace {

constexpr int STORM = 1000;  // handler entries that no traffic of a test explains
int  g_EthEntries;
bool g_Stuck;

// The interface's handler, counted. An interrupt that its handler cannot
// clear is taken again and again, and the board hangs there; past STORM
// entries it is disabled in the NVIC, so that the test goes on to say so.
void CountedEthIrq() {
  if (++g_EthEntries > STORM) {
    g_Stuck = true;
    NVIC_InitTypeDef off = {ETH_IRQn, 0, 0, DISABLE};
    NVIC_Init(&off);
    return;
  }
  ETH_IRQHandler();
}

} // namespace

// The management counters of frames received and sent pass half their
// range: their status bits come up, and the Ethernet interrupt, which
// the interface's handler does not clear for them, stays quiet.
TEST(Mmc, CountersPassingHalfLeaveTheInterruptQuiet) {
  NTrun([] {
    Start();
    G_OSisrTbl[ETH_IRQn + 1] = CountedEthIrq;
    SimRunCommand("eth preset 0x7FFFFFF8", false);
    constexpr size_t FRAMES = 16;
    for (size_t i = 0; i < FRAMES; ++i) {
      Bytes f = FrameOf(int(i), 100);
      SIMethReceive(f.data(), f.size());
      Transmit(f);
    }
    EXPECT_FALSE(g_Stuck) << "the Ethernet interrupt stayed up";
    EXPECT_EQ(g_Got.size(), FRAMES);
    EXPECT_NE(ETH->MMCRIR & ETH_MMCRIR_RGUFS, 0u);
    EXPECT_NE(ETH->MMCTIR & ETH_MMCTIR_TGFS, 0u);
  });
}

// The DMA writes a received frame in whole words: into a buffer off a word
// boundary, its first word starts at the boundary before the buffer, over
// the bytes there; the frame itself comes out whole.
TEST(Dma, ReceiveBufferOffAWordBoundary) {
  NTrun([] {
    Start();
    alignas(ETH_DMA_ALIGNMENT) static uint8_t area[2 + ETH_RXBUFNB * ETH_MAX_PACKET_SIZE];
    area[0] = area[1] = 0xAA;
    ETH_DMARxDescChainInit(DMARxDscrTab, area + 2, ETH_RXBUFNB);
    for (ETH_DMADESCTypeDef& d : DMARxDscrTab) ETH_DMARxDescReceiveITConfig(&d, ENABLE);
    Bytes f = FrameOf(1, 100);
    SIMethReceive(f.data(), f.size());
    NTticks(2);
    ASSERT_EQ(g_Got.size(), 1u);
    EXPECT_EQ(g_Got[0], f);
    EXPECT_EQ(area[0] | area[1], 0) << "the bytes before the buffer";
  });
}

// While the stack thread is busy, the frames that arrive wait in its
// mailbox, each with an input message: a mailbox full of them (the SYNs
// of many clients at once, a waiting connection's request among them)
// all reach lwIP, none dropped for want of a message.
TEST(Input, BusyStackThreadQueuesAMailboxOfFrames) {
  NTrun([] {
    ETH_BSP_Config();
    G_OSisrTbl[ETH_IRQn + 1] = ETH_IRQHandler;
    tcpip_init(nullptr, nullptr);
    ip4_addr_t any = {};
    netifapi_netif_add(&g_If, &any, &any, &any, nullptr, ethernetif_init,
                       [](pbuf* p, netif* n) { return tcpip_inpkt(p, n, Record); });
    static sys_sem_t busy;
    sys_sem_new(&busy, 0);
    tcpip_callback([](void*) { sys_arch_sem_wait(&busy, 0); }, nullptr);
    NTticks(1);
    std::vector<Bytes> sent;
    for (int i = 0; i < TCPIP_MBOX_SIZE; ++i) {
      sent.push_back(FrameOf(i, 60));
      SIMethReceive(sent.back().data(), sent.back().size());
      NTticks(1);
    }
    sys_sem_signal(&busy);
    NTticks(2);
    ASSERT_EQ(g_Got.size(), sent.size());
    EXPECT_TRUE(g_Got == sent) << "frames changed or out of order";
  });
}
