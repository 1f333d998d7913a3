// The Ethernet interface's receive path over the simulated MAC, both kernel
// APIs: the board set-up, the interface added to lwIP with an input function
// that records each frame, and frames put on the wire by the test. Cases:
// frames that complete under one interrupt are all delivered before the
// receive thread waits again; frames spanning descriptors, wrapping from the
// last buffer of the ring to the first, and arriving while every descriptor
// is full (reception suspended until the interface gives descriptors back).
#include "ntest.h"

#include <cstring>
#include <vector>

#include "SimDevice.h"
#include "SimEth.h"
#include "TovrinPort.h"
#include "ethernetif.h"
#include "lwip/init.h"
#include "stm32f4x7_eth_bsp.h"

void GetMACaddr(uint8_t* mac) {
  const uint8_t MAC[6] = {0x02, 0, 0, 0, 0, 0};
  memcpy(mac, MAC, sizeof MAC);
}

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
