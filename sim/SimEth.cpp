// The Ethernet MAC, its DMA and the PHY over a TAP device (guide in SimEth.h).
#include "SimEth.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "SimBusAddress.h"
#include "SimCrc.h"
#include "SimDevice.h"
#include "stm32f4xx_lib.h"

namespace {

constexpr uint16_t PHY_ADDRESS  = 1;
constexpr size_t   MIN_FRAME    = 60;    // without CRC; shorter ones are padded
constexpr size_t   MAX_FRAME    = 9018;  // longest frame the model takes
constexpr size_t   CRC_BYTES    = 4;
constexpr size_t   WIRE_EXTRA   = 8 + 12;  // preamble and inter-frame gap
constexpr size_t   RX_FIFO      = 2048;
constexpr uint64_t LINK_BPS     = 100000000;
constexpr int      MAX_SEGMENTS = 64;    // descriptors one frame may span

constexpr uint32_t DMASR_NORMAL   = (1u << 0) | (1u << 2) | (1u << 6) | (1u << 14);
constexpr uint32_t DMASR_ABNORMAL = (1u << 1) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 7) | (1u << 8) |
                                    (1u << 9) | (1u << 10) | (1u << 13);
constexpr uint32_t DMASR_CLEARABLE = DMASR_NORMAL | DMASR_ABNORMAL | ETH_DMASR_AIS | ETH_DMASR_NIS;

using Frame = std::vector<uint8_t>;

struct EthState {
  bool                Link = true;
  bool                RefClock = true;      // the PHY's 50 MHz RMII reference clock runs
  bool                LinkChanged = false;  // PHY register 18 bit 13
  uint16_t            Bcr = 0x1000;         // PHY basic control: autonegotiation on
  uint32_t            RxAt = 0, TxAt = 0;   // current descriptors (bus addresses)
  std::deque<Frame>   RxFifo;               // frames accepted, waiting for descriptors
  size_t              RxFifoBytes = 0;
  std::deque<Frame>   Wire;                 // virtual time: read from the TAP, not yet arrived
  uint64_t            WireFreeAt = 0;       // cycle at which the receive wire is free
  bool                TxBusy = false;
  std::vector<uint32_t> TxFrame;            // descriptors of the frame on the wire
  uint64_t            Received = 0, Dropped = 0, Sent = 0;
  int                 Tap = -1;
  void (*Watch)(const uint8_t*, size_t) = nullptr;
};

EthState g_Eth;

ETH_TypeDef& Mac() {
  return *ETH;
}

uint64_t WireCycles(size_t bytes) {
  return uint64_t(bytes + WIRE_EXTRA) * 8 * SimBoardProfileOf().CpuHz / LINK_BPS;
}

ETH_DMADESCTypeDef* Desc(uint32_t bus) {
  auto* d = static_cast<ETH_DMADESCTypeDef*>(SIMbusMemory(bus, sizeof(ETH_DMADESCTypeDef)));
  if (d == nullptr) BoardBug("Ethernet DMA: descriptor address outside memory");
  return d;
}

// Descriptors lie on word boundaries: the DMA ignores the low two bits of
// their addresses.
uint32_t NextDesc(const ETH_DMADESCTypeDef* d, uint32_t at, bool chained, bool endOfRing, uint32_t listStart) {
  if (chained) return d->Buffer2NextDescAddr & ~3u;
  return endOfRing ? listStart : at + sizeof(ETH_DMADESCTypeDef);
}

// ---- Interrupts -------------------------------------------------------------------------------

// The management counters, each with its interrupt status register and bit.
struct MmcCounter {
  unsigned Counter;
  unsigned StatusReg;
  uint32_t Bit;
};

constexpr MmcCounter MMC_COUNTERS[] = {
    {offsetof(ETH_TypeDef, MMCRFCECR), offsetof(ETH_TypeDef, MMCRIR), ETH_MMCRIR_RFCES},
    {offsetof(ETH_TypeDef, MMCRFAECR), offsetof(ETH_TypeDef, MMCRIR), ETH_MMCRIR_RFAES},
    {offsetof(ETH_TypeDef, MMCRGUFCR), offsetof(ETH_TypeDef, MMCRIR), ETH_MMCRIR_RGUFS},
    {offsetof(ETH_TypeDef, MMCTGFSCCR), offsetof(ETH_TypeDef, MMCTIR), ETH_MMCTIR_TGFSCS},
    {offsetof(ETH_TypeDef, MMCTGFMSCCR), offsetof(ETH_TypeDef, MMCTIR), ETH_MMCTIR_TGFMSCS},
    {offsetof(ETH_TypeDef, MMCTGFCR), offsetof(ETH_TypeDef, MMCTIR), ETH_MMCTIR_TGFS},
};
constexpr unsigned MMC_RX = 2, MMC_TX = 5;  // the counters the model moves: good unicast in, good out

uint32_t& Word(unsigned offset) {
  return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(&Mac()) + offset);
}

// DMASR with its summaries brought up to date; the interrupt line is a level
// (enabled summaries, and MMCS, which no enable gates): while it is up, the
// interrupt is taken again after each return of its handler.
void Status(uint32_t bits) {
  ETH_TypeDef& mac = Mac();
  uint32_t sr = (mac.DMASR.Stored | bits) & ~(ETH_DMASR_NIS | ETH_DMASR_AIS | ETH_DMASR_MMCS);
  uint32_t ier = mac.DMAIER.Stored;
  if (sr & ier & DMASR_NORMAL) sr |= ETH_DMASR_NIS;
  if (sr & ier & DMASR_ABNORMAL) sr |= ETH_DMASR_AIS;
  if ((mac.MMCRIR.Stored & ~mac.MMCRIMR.Stored) | (mac.MMCTIR.Stored & ~mac.MMCTIMR.Stored)) sr |= ETH_DMASR_MMCS;
  mac.DMASR.Stored = sr;
  if ((sr & ier & (ETH_DMASR_NIS | ETH_DMASR_AIS)) || (sr & ETH_DMASR_MMCS)) SimNvicSignal(ETH_IRQn);
}

// A counted frame: the counter's status bit rises when it reaches half its
// range and when it rolls over.
void MmcCount(const MmcCounter& c) {
  uint32_t& n = Word(c.Counter);
  ++n;
  if (n == 0x80000000u || n == 0) {
    Word(c.StatusReg) |= c.Bit;
    Status(0);
  }
}

// ---- Checksums --------------------------------------------------------------------------------

uint32_t SumWords(const uint8_t* p, size_t n, uint32_t sum) {
  for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
  if (n & 1) sum += uint32_t(p[n - 1] << 8);
  return sum;
}

uint16_t Fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum & 0xFFFF);
}

constexpr size_t ETH_HDR = 14;
constexpr uint8_t PROTO_ICMP = 1, PROTO_TCP = 6, PROTO_UDP = 17;

// The IPv4 packet of a frame: header length and total length, or false.
bool Ipv4Of(const Frame& f, size_t* hdr, size_t* total) {
  if (f.size() < ETH_HDR + 20 || f[12] != 0x08 || f[13] != 0x00 || (f[ETH_HDR] >> 4) != 4) return false;
  *hdr = size_t(f[ETH_HDR] & 0x0F) * 4;
  *total = size_t(f[ETH_HDR + 2] << 8 | f[ETH_HDR + 3]);
  return *hdr >= 20 && *total >= *hdr && ETH_HDR + *total <= f.size();
}

// Offset of the transport checksum within the payload, or 0 when the
// packet's protocol has none the MAC handles or it is a fragment: the MAC
// leaves fragments' payload alone.
size_t TransportSumAt(const Frame& f) {
  const uint8_t* ip = &f[ETH_HDR];
  if ((ip[6] & 0x3F) != 0 || ip[7] != 0) return 0;  // MF or an offset
  switch (ip[9]) {
  case PROTO_ICMP: return 2;
  case PROTO_TCP: return 16;
  case PROTO_UDP: return 6;
  default: return 0;
  }
}

// The transport checksum of the packet, computed over the field as it is
// (0 when the field holds the right value), with the pseudo-header unless
// it is ICMP or pseudo is false.
uint16_t TransportSum(const Frame& f, size_t hdr, size_t total, bool pseudo = true) {
  const uint8_t* ip = &f[ETH_HDR];
  uint32_t sum = 0;
  if (pseudo && ip[9] != PROTO_ICMP) {
    sum = SumWords(ip + 12, 8, 0) + ip[9] + uint32_t(total - hdr);
  }
  return Fold(SumWords(ip + hdr, total - hdr, sum));
}

bool ChecksumsGood(const Frame& f) {
  size_t hdr, total;
  if (!Ipv4Of(f, &hdr, &total)) return true;
  const uint8_t* ip = &f[ETH_HDR];
  if (Fold(SumWords(ip, hdr, 0)) != 0) return false;
  size_t at = TransportSumAt(f);
  if (at == 0 || total - hdr < at + 2) return true;
  if (ip[9] == PROTO_UDP && ip[hdr + 6] == 0 && ip[hdr + 7] == 0) return true;  // no checksum sent
  return TransportSum(f, hdr, total) == 0;
}

// Checksum insertion as the transmit descriptor's CIC asks: 1 the IPv4
// header's; 2 also the payload's, over its checksum field as software left
// it (the pseudo-header's sum there); 3 also the payload's, the field cleared
// and the pseudo-header computed. An ICMP checksum is inserted only over a
// field of 0x0000 in both modes; over anything else the MAC writes zeros.
void InsertChecksums(Frame& f, uint32_t cic) {
  size_t hdr, total;
  if (cic == 0 || !Ipv4Of(f, &hdr, &total)) return;
  uint8_t* ip = &f[ETH_HDR];
  ip[10] = ip[11] = 0;
  uint16_t h = Fold(SumWords(ip, hdr, 0));
  ip[10] = uint8_t(h >> 8);
  ip[11] = uint8_t(h);
  size_t at = TransportSumAt(f);
  if (cic < 2 || at == 0 || total - hdr < at + 2) return;
  uint8_t* field = ip + hdr + at;
  bool full = cic == 3;
  uint16_t t = 0;
  if (ip[9] != PROTO_ICMP || (field[0] == 0 && field[1] == 0)) {
    if (full) field[0] = field[1] = 0;
    t = TransportSum(f, hdr, total, full);
    if (t == 0 && ip[9] == PROTO_UDP) t = 0xFFFF;
  }
  field[0] = uint8_t(t >> 8);
  field[1] = uint8_t(t);
}

// ---- Receive ----------------------------------------------------------------------------------

bool AddressMatch(const uint8_t* dest) {
  for (int i = 0; i < 4; ++i) {
    const ETH_MACAddrTypeDef& a = Mac().MACA[i];
    if (i > 0 && (a.HR.Stored & ETH_MACAHR_AE) == 0) continue;
    uint8_t mine[6] = {uint8_t(a.LR.Stored), uint8_t(a.LR.Stored >> 8), uint8_t(a.LR.Stored >> 16),
                       uint8_t(a.LR.Stored >> 24), uint8_t(a.HR.Stored), uint8_t(a.HR.Stored >> 8)};
    if (memcmp(mine, dest, 6) == 0) return true;
  }
  return false;
}

bool Passes(const Frame& f) {
  uint32_t ffr = Mac().MACFFR.Stored;
  if (ffr & (ETH_MACFFR_RA | ETH_MACFFR_PM)) return true;
  static const uint8_t BROADCAST[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (memcmp(f.data(), BROADCAST, 6) == 0) return (ffr & ETH_MACFFR_BFD) == 0;
  if (f[0] & 1) return (ffr & ETH_MACFFR_PAM) != 0;
  return AddressMatch(f.data());
}

bool Receiving() {
  return (Mac().MACCR.Stored & ETH_MACCR_RE) && (Mac().DMAOMR.Stored & ETH_DMAOMR_SR);
}

// Moves the frames of the FIFO into the ring while it has room.
void RxDrainFifo() {
  while (!g_Eth.RxFifo.empty() && Receiving()) {
    const Frame& f = g_Eth.RxFifo.front();
    uint32_t list = Mac().DMARDLAR.Stored;
    // The descriptors the frame needs, all owned by the DMA.
    uint32_t at[MAX_SEGMENTS];
    size_t room = 0;
    int n = 0;
    uint32_t cur = g_Eth.RxAt;
    while (room < f.size()) {
      ETH_DMADESCTypeDef* d = Desc(cur);
      if ((d->Status & ETH_DMARxDesc_OWN) == 0 || n == MAX_SEGMENTS) {
        Status(ETH_DMASR_RBUS);
        return;
      }
      at[n++] = cur;
      room += d->ControlBufferSize & ETH_DMARxDesc_RBS1;
      uint32_t ctl = d->ControlBufferSize;
      cur = NextDesc(d, cur, ctl & ETH_DMARxDesc_RCH, ctl & ETH_DMARxDesc_RER, list);
    }
    size_t done = 0;
    bool interrupt = false;
    for (int i = 0; i < n; ++i) {
      ETH_DMADESCTypeDef* d = Desc(at[i]);
      size_t part = std::min<size_t>(d->ControlBufferSize & ETH_DMARxDesc_RBS1, f.size() - done);
      // The DMA writes whole words: a frame's first part from its buffer's
      // word boundary, shifted to the buffer's start, so the bytes before an
      // unaligned buffer are overwritten (zeros here); later parts from the
      // word boundary itself.
      uint32_t lead = i == 0 ? d->Buffer1Addr & 3u : 0;
      auto* buf = static_cast<uint8_t*>(SIMbusMemory(d->Buffer1Addr & ~3u, lead + part));
      if (buf == nullptr) BoardBug("Ethernet DMA: receive buffer outside memory");
      memset(buf, 0, lead);
      memcpy(buf + lead, f.data() + done, part);
      done += part;
      uint32_t status = (i == 0 ? ETH_DMARxDesc_FS : 0);
      if (i == n - 1) {
        status |= ETH_DMARxDesc_LS | (uint32_t(f.size()) << ETH_DMARxDesc_FL_Pos);
        interrupt = (d->ControlBufferSize & ETH_DMARxDesc_DIC) == 0;
      }
      std::atomic_thread_fence(std::memory_order_release);
      d->Status = status;  // owned by the CPU from here
    }
    g_Eth.RxAt = cur;
    Mac().DMACHRDR.Stored = cur;
    g_Eth.RxFifoBytes -= f.size();
    g_Eth.RxFifo.pop_front();
    ++g_Eth.Received;
    if (interrupt) Status(ETH_DMASR_RS);
  }
}

// A frame has arrived at the MAC (mutex held).
void Arrive(Frame f) {
  if (!g_Eth.Link || !Receiving() || f.size() < ETH_HDR || f.size() > MAX_FRAME - CRC_BYTES || !Passes(f)) {
    ++g_Eth.Dropped;
    return;
  }
  if ((f[0] & 1) == 0) MmcCount(MMC_COUNTERS[MMC_RX]);
  bool checked = (Mac().MACCR.Stored & ETH_MACCR_IPCO) && !(Mac().DMAOMR.Stored & ETH_DMAOMR_DTCEFD);
  if (checked && !ChecksumsGood(f)) {
    ++g_Eth.Dropped;
    return;
  }
  if (f.size() < MIN_FRAME) f.resize(MIN_FRAME, 0);
  uint32_t crc = SimCrc32(f.data(), f.size());
  for (int i = 0; i < 4; ++i) f.push_back(uint8_t(crc >> (8 * i)));
  if (g_Eth.RxFifoBytes + f.size() > std::max(RX_FIFO, f.size())) {
    ++g_Eth.Dropped;
    return;
  }
  g_Eth.RxFifoBytes += f.size();
  g_Eth.RxFifo.push_back(std::move(f));
  RxDrainFifo();
}

// Virtual time: the first frame on the wire has arrived.
void WireArrival() {
  DevLock lock;
  if (g_Eth.Wire.empty()) return;
  Frame f = std::move(g_Eth.Wire.front());
  g_Eth.Wire.pop_front();
  Arrive(std::move(f));
}

// A frame put on the wire by the peer (mutex held).
void FromWire(const uint8_t* frame, size_t length) {
  if (!SimVirtual()) {
    Arrive(Frame(frame, frame + length));
    return;
  }
  uint64_t now = SimNow();
  g_Eth.WireFreeAt = std::max(g_Eth.WireFreeAt, now) + WireCycles(std::max(length, MIN_FRAME) + CRC_BYTES);
  g_Eth.Wire.emplace_back(frame, frame + length);
  SimEventAfter(g_Eth.WireFreeAt - now, WireArrival);
}

void TapReader(int fd) {
  SimBoardThread();
  uint8_t buf[MAX_FRAME];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) BoardBug("Ethernet: the TAP device failed");
    DevLock lock;
    FromWire(buf, size_t(n));
  }
}

// ---- Transmit ---------------------------------------------------------------------------------

void TxDone();

// Starts the next frame of the ring if the transmitter is free (mutex held).
void TxStart() {
  if (g_Eth.TxBusy || !(Mac().DMAOMR.Stored & ETH_DMAOMR_ST)) return;
  uint32_t list = Mac().DMATDLAR.Stored;
  Frame f;
  uint32_t cur = g_Eth.TxAt;
  uint32_t cic = 0;
  g_Eth.TxFrame.clear();
  for (;;) {
    ETH_DMADESCTypeDef* d = Desc(cur);
    uint32_t status = d->Status;
    if ((status & ETH_DMATxDesc_OWN) == 0 || g_Eth.TxFrame.size() == MAX_SEGMENTS) {
      Status(ETH_DMASR_TBUS);
      return;
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (status & ETH_DMATxDesc_FS) {
      f.clear();
      g_Eth.TxFrame.clear();
      cic = (status & ETH_DMATxDesc_CIC) >> 22;
    }
    g_Eth.TxFrame.push_back(cur);
    size_t part = d->ControlBufferSize & ETH_DMATxDesc_TBS1;
    const void* buf = SIMbusMemory(d->Buffer1Addr, part);
    if (buf == nullptr) BoardBug("Ethernet DMA: transmit buffer outside memory");
    const uint8_t* bytes = static_cast<const uint8_t*>(buf);
    f.insert(f.end(), bytes, bytes + part);
    cur = NextDesc(d, cur, status & ETH_DMATxDesc_TCH, status & ETH_DMATxDesc_TER, list);
    if (status & ETH_DMATxDesc_LS) break;
  }
  InsertChecksums(f, cic);
  if (g_Eth.Link && (Mac().MACCR.Stored & ETH_MACCR_TE)) {
    ++g_Eth.Sent;
    MmcCount(MMC_COUNTERS[MMC_TX]);
    if (g_Eth.Watch != nullptr) g_Eth.Watch(f.data(), f.size());
    if (g_Eth.Tap >= 0 && write(g_Eth.Tap, f.data(), f.size()) < 0) ++g_Eth.Dropped;
  }
  g_Eth.TxBusy = true;
  g_Eth.TxAt = cur;
  SimEventAfter(WireCycles(std::max(f.size(), MIN_FRAME) + CRC_BYTES), TxDone);
}

void TxDone() {
  DevLock lock;
  g_Eth.TxBusy = false;
  bool interrupt = false;
  for (uint32_t at : g_Eth.TxFrame) {
    ETH_DMADESCTypeDef* d = Desc(at);
    interrupt = (d->Status & ETH_DMATxDesc_IC) != 0;
    d->Status = d->Status & ~ETH_DMATxDesc_OWN;
  }
  g_Eth.TxFrame.clear();
  Mac().DMACHTDR.Stored = g_Eth.TxAt;
  if (interrupt) Status(ETH_DMASR_TS);
  TxStart();
}

// ---- The PHY -----------------------------------------------------------------------------------

constexpr uint16_t BSR_LINK = 0x0004, BSR_AN_DONE = 0x0020, BSR_ABILITIES = 0x7809;

uint16_t PhyRead(uint16_t phy, uint16_t reg) {
  if (phy != PHY_ADDRESS) return 0xFFFF;
  const SimPhy& board = SimBoardProfileOf().Phy;
  if (reg == board.SpeedReg) return uint16_t(board.Speed | (g_Eth.Link ? board.SpeedLink : 0));
  switch (reg) {
  case 0: return g_Eth.Bcr;
  case 1: return uint16_t(BSR_ABILITIES | (g_Eth.Link ? BSR_LINK | BSR_AN_DONE : 0));
  case 2: return board.Id1;
  case 3: return board.Id2;
  case 18: {
    uint16_t v = g_Eth.LinkChanged ? 0x2000 : 0;
    g_Eth.LinkChanged = false;
    return v;
  }
  default: return 0;
  }
}

void PhyWrite(uint16_t phy, uint16_t reg, uint16_t value) {
  if (phy != PHY_ADDRESS || reg != 0) return;
  g_Eth.Bcr = uint16_t(value & ~(0x8000 | 0x0200));  // reset and restart finish at once
  if (value & 0x8000) g_Eth.Bcr = 0x1000;
}

// Processor cycles of one management transaction: 64 MDC clocks at the
// divider of the clock range.
uint64_t MdcCycles(uint32_t miiar) {
  static const uint32_t DIVIDER[8] = {42, 62, 16, 26, 102, 102, 102, 102};
  return 64 * uint64_t(DIVIDER[(miiar & ETH_MACMIIAR_CR) >> ETH_MACMIIAR_CR_Pos]);
}

// ---- Registers ---------------------------------------------------------------------------------

void EthReset(char* block) {
  memset(block, 0, sizeof(ETH_TypeDef));
  ETH_TypeDef& mac = As<ETH_TypeDef>(block);
  mac.MACA[0].HR.Stored = ETH_MACA0HR_MO | 0xFFFF;
  mac.MACA[0].LR.Stored = 0xFFFFFFFFu;
  mac.DMABMR.Stored = 1u << ETH_DMABMR_PBL_Pos;  // burst length 1, the reset over
}

// The software reset ends only with the reference clock running; till then
// DMABMR SR stays set.
void SoftwareReset(char* block) {
  if (!g_Eth.RefClock) {
    As<ETH_TypeDef>(block).DMABMR.Stored |= ETH_DMABMR_SR;
    return;
  }
  EthReset(block);
  g_Eth.TxBusy = false;
}

uint32_t EthRead(char* block, unsigned offset, unsigned width) {
  if (offset == offsetof(ETH_TypeDef, MACA[0].HR)) return Stored(block, offset, width) | ETH_MACA0HR_MO;
  for (const MmcCounter& c : MMC_COUNTERS) {
    if (offset == c.Counter) {  // reading a counter clears its status bit
      Word(c.StatusReg) &= ~c.Bit;
      Status(0);
    }
  }
  return Stored(block, offset, width);
}

void EthWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  ETH_TypeDef& mac = As<ETH_TypeDef>(block);
  switch (offset) {
  case offsetof(ETH_TypeDef, MACMIIAR):
    mac.MACMIIAR.Stored = value & ~ETH_MACMIIAR_MB;
    if (value & ETH_MACMIIAR_MB) {
      auto phy = uint16_t((value & ETH_MACMIIAR_PA) >> ETH_MACMIIAR_PA_Pos);
      auto reg = uint16_t((value & ETH_MACMIIAR_MR) >> ETH_MACMIIAR_MR_Pos);
      if (value & ETH_MACMIIAR_MW) {
        PhyWrite(phy, reg, uint16_t(mac.MACMIIDR.Stored));
      } else {
        mac.MACMIIDR.Stored = PhyRead(phy, reg);
      }
      if (SimVirtual()) SimAfter().Cycles += MdcCycles(value);
    }
    return;
  case offsetof(ETH_TypeDef, DMABMR):
    if (value & ETH_DMABMR_SR) {
      SoftwareReset(block);
      return;
    }
    mac.DMABMR.Stored = value;
    return;
  case offsetof(ETH_TypeDef, DMASR):
    mac.DMASR.Stored &= ~(value & DMASR_CLEARABLE);
    Status(0);
    return;
  case offsetof(ETH_TypeDef, DMAIER):
  case offsetof(ETH_TypeDef, MMCRIMR):
  case offsetof(ETH_TypeDef, MMCTIMR):
    Store(block, offset, width, value);
    Status(0);
    return;
  case offsetof(ETH_TypeDef, MMCRIR):
  case offsetof(ETH_TypeDef, MMCTIR):
    return;  // read-only
  case offsetof(ETH_TypeDef, DMARDLAR):
    mac.DMARDLAR.Stored = value & ~3u;
    g_Eth.RxAt = value & ~3u;
    return;
  case offsetof(ETH_TypeDef, DMATDLAR):
    mac.DMATDLAR.Stored = value & ~3u;
    g_Eth.TxAt = value & ~3u;
    return;
  case offsetof(ETH_TypeDef, DMATPDR):
    TxStart();
    return;
  case offsetof(ETH_TypeDef, DMARPDR):
    RxDrainFifo();
    return;
  case offsetof(ETH_TypeDef, DMAOMR):
    mac.DMAOMR.Stored = value & ~ETH_DMAOMR_FTF;
    TxStart();
    RxDrainFifo();
    return;
  case offsetof(ETH_TypeDef, MACCR):
    mac.MACCR.Stored = value;
    RxDrainFifo();
    return;
  default:
    Store(block, offset, width, value);
  }
}

void OpenTap(const char* name) {
  int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  ifreq ifr = {};
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  if (fd < 0 || strlen(name) >= sizeof ifr.ifr_name) BoardBug("Ethernet: cannot open /dev/net/tun");
  strcpy(ifr.ifr_name, name);
  if (ioctl(fd, TUNSETIFF, &ifr) != 0) BoardBug("Ethernet: cannot attach to the TAP interface TOVRIN_SIM_TAP");
  g_Eth.Tap = fd;
  SimAllSignalsBlocked blocked;
  std::thread(TapReader, fd).detach();
}

struct TapStart {
  TapStart() {
    if (const char* name = getenv("TOVRIN_SIM_TAP")) OpenTap(name);
  }
} g_TapStart;

}  // namespace

const SimModel SIM_ETH_MODEL = {EthRead, EthWrite, EthReset};

void SIMethReceive(const uint8_t* frame, size_t length) {
  DevLock lock;
  FromWire(frame, length);
}

void SIMethWatch(void (*watch)(const uint8_t* frame, size_t length)) {
  DevLock lock;
  g_Eth.Watch = watch;
}

// ---- Control ------------------------------------------------------------------------------

std::string SimCmdLink(const std::string& args) {
  bool up = args == "up";
  if (!up && args != "down") return SimError("link up or link down");
  DevLock lock;
  if (g_Eth.Link != up) g_Eth.LinkChanged = true;
  g_Eth.Link = up;
  return SimOk();
}

std::string SimCmdRefClock(const std::string& args) {
  bool on = args == "on";
  if (!on && args != "off") return SimError("refclock on or refclock off");
  DevLock lock;
  g_Eth.RefClock = on;
  char* block = reinterpret_cast<char*>(&Mac());
  if (on && (Mac().DMABMR.Stored & ETH_DMABMR_SR)) SoftwareReset(block);
  return SimOk();
}

std::string SimCmdEth(const std::string& args) {
  DevLock lock;
  if (args.rfind("preset ", 0) == 0) {
    char* end;
    unsigned long long value = strtoull(args.c_str() + 7, &end, 0);
    if (*end != '\0' || end == args.c_str() + 7 || value > UINT32_MAX) return SimError("eth preset <counter value>");
    for (const MmcCounter& c : MMC_COUNTERS) Word(c.Counter) = uint32_t(value);
    return SimOk();
  }
  if (!args.empty()) return SimError("eth, or eth preset <counter value>");
  return "eth received " + std::to_string(g_Eth.Received) + " dropped " + std::to_string(g_Eth.Dropped) + " sent " +
         std::to_string(g_Eth.Sent);
}
