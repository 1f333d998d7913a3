// lwIP's network interface over the Ethernet MAC's DMA descriptor rings.
//
// Frames are copied once each way, between the rings' 1524-byte buffers and
// lwIP's packet buffers. A receive interrupt gives the receive thread one
// token; the thread then takes every complete frame out of the ring before
// it waits again, so frames that completed together under one interrupt
// are not left behind until more traffic comes. The handler clears the
// receive flag before it signals, and the thread reads the ring after the
// signal: a frame that completes before the clear is in the ring when the
// thread looks, one that completes after it raises the interrupt again.
// One mutex serialises both directions on the rings and the driver's
// pointers. The kernel is reached only through lwIP's operating-system
// layer, so one source serves both kernel APIs.
#include "ethernetif.h"

#include "NetAddr.h"
#include "lwip/etharp.h"
#include "lwip/pbuf.h"
#include "lwip/sys.h"
#include "netif/ethernet.h"
#include "stm32f4x7_eth_bsp.h"

alignas(ETH_DMA_ALIGNMENT) ETH_DMADESCTypeDef DMARxDscrTab[ETH_RXBUFNB], DMATxDscrTab[ETH_TXBUFNB];
alignas(ETH_DMA_ALIGNMENT) uint8_t Rx_Buff[ETH_RXBUFNB][ETH_MAX_PACKET_SIZE],
    Tx_Buff[ETH_TXBUFNB][ETH_MAX_PACKET_SIZE];
// Declared, not left to the order in which the linker happens to place them.
static_assert(__alignof__(DMARxDscrTab) >= ETH_DMA_ALIGNMENT && __alignof__(DMATxDscrTab) >= ETH_DMA_ALIGNMENT &&
                  __alignof__(Rx_Buff) >= ETH_DMA_ALIGNMENT && __alignof__(Tx_Buff) >= ETH_DMA_ALIGNMENT,
              "the DMA's rings and buffers need word alignment");

namespace {

constexpr int      RX_THREAD_STACK = 2048;
constexpr int      RX_THREAD_PRIO  = 1;  // native: kernel 1; CMSIS-RTOS: osPriorityAboveNormal
constexpr uint16_t MTU             = 1500;
constexpr uint32_t EXTI_LINE_LINK  = 0x4000;  // EXTI line 14
constexpr uint16_t PHY_ADDRESS     = 1;

netif*      g_NetIf;
sys_sem_t   EthRXsem;
sys_mutex_t MyMutex;

// Copies the frame out of its descriptors, one buffer after the other, so
// that a frame wrapping from the last buffer of the ring to the first comes
// out whole.
void copyFrame(pbuf* p, const ETH_DMADESCTypeDef* first, uint32_t length) {
  uint32_t done = 0;
  for (const ETH_DMADESCTypeDef* d = first; done < length; d = ETH_DescNext(d)) {
    uint32_t part = length - done < uint32_t(ETH_MAX_PACKET_SIZE) ? length - done : uint32_t(ETH_MAX_PACKET_SIZE);
    pbuf_take_at(p, ETH_DescBuffer(d), static_cast<uint16_t>(part), static_cast<uint16_t>(done));
    done += part;
  }
}

// Takes at most one received frame out of the ring: false when there was
// none; else true with *out the packet, or NULL when the frame was dropped
// (an error, or no packet buffer).
bool low_level_input(netif*, pbuf** out) {
  *out = nullptr;
  sys_mutex_lock(&MyMutex);
  FrameTypeDef frame = ETH_Get_Received_Frame_interrupt();
  bool found = frame.descriptor != nullptr;
  if (found) {
    ETH_DMA_Rx_Frame_infos* info = DMA_RX_FRAME_infos;
    ETH_DMADESCTypeDef* first = info->Seg_Count > 1 ? info->FS_Rx_Desc : frame.descriptor;
    if ((frame.descriptor->Status & ETH_DMARxDesc_ES) == 0 && frame.length <= 0xFFFF) {
      *out = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(frame.length), PBUF_POOL);
      if (*out != nullptr) copyFrame(*out, first, frame.length);
    }
    ETH_DMADESCTypeDef* d = first;
    for (uint32_t i = 0; i < info->Seg_Count; ++i) {
      d->Status = ETH_DMARxDesc_OWN;
      d = ETH_DescNext(d);
    }
    info->Seg_Count = 0;
  }
  if (ETH->DMASR & ETH_DMASR_RBUS) {  // reception suspended for want of a descriptor: resume it
    ETH->DMASR   = ETH_DMASR_RBUS;
    ETH->DMARPDR = 0;
  }
  sys_mutex_unlock(&MyMutex);
  return found;
}

// The receive thread "Ethernet I/F": each token, every complete frame.
void ethernetif_input(void*) {
  for (;;) {
    sys_arch_sem_wait(&EthRXsem, 0);
    pbuf* p;
    while (low_level_input(g_NetIf, &p)) {
      if (p != nullptr && g_NetIf->input(p, g_NetIf) != ERR_OK) pbuf_free(p);
    }
  }
}

// The checksums the MAC inserts into a frame. lwIP computes ICMP checksums
// itself (a reply it fragments needs them, and the MAC does not touch a
// fragment's payload), and the MAC writes zeros over an ICMP checksum that
// is not 0x0000 when asked for one: ICMP frames get the IPv4 header's only.
uint32_t checksumMode(const uint8_t* frame, uint16_t length) {
  constexpr uint16_t ETHERTYPE_AT = 12, PROTOCOL_AT = 14 + 9;
  constexpr uint8_t  IPV4_HI = 0x08, IPV4_LO = 0x00, PROTO_ICMP = 1;
  bool icmp = length > PROTOCOL_AT && frame[ETHERTYPE_AT] == IPV4_HI && frame[ETHERTYPE_AT + 1] == IPV4_LO &&
              frame[PROTOCOL_AT] == PROTO_ICMP;
  return icmp ? ETH_DMATxDesc_ChecksumIPV4Header : ETH_DMATxDesc_ChecksumTCPUDPICMPFull;
}

// The link output. A full ring drops the frame as the wire would lose it.
err_t low_level_output(netif*, pbuf* p) {
  sys_mutex_lock(&MyMutex);
  ETH_DMADESCTypeDef* d = DMATxDescToSet;
  if ((d->Status & ETH_DMATxDesc_OWN) == 0 && p->tot_len <= ETH_MAX_PACKET_SIZE) {
    uint8_t* frame = ETH_DescBuffer(d);
    pbuf_copy_partial(p, frame, p->tot_len, 0);
    ETH_DMATxDescChecksumInsertionConfig(d, checksumMode(frame, p->tot_len));
    ETH_Prepare_Transmit_Descriptors(p->tot_len);
  }
  sys_mutex_unlock(&MyMutex);
  return ERR_OK;
}

} // namespace

extern "C" err_t ethernetif_init(netif* netif) {
  netif->name[0]    = 'K';
  netif->name[1]    = 'W';
  netif->output     = etharp_output;
  netif->linkoutput = low_level_output;
  g_NetIf           = netif;
  netif->hwaddr_len = ETH_HWADDR_LEN;
  GetMACaddr(netif->hwaddr);
  netif->mtu   = MTU;
  netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_LINK_UP | NETIF_FLAG_ETHARP;

  sys_sem_new(&EthRXsem, 0);
  sys_mutex_new(&MyMutex);
  ETH_MACAddressConfig(ETH_MAC_Address0, netif->hwaddr);
  ETH_DMATxDescChainInit(DMATxDscrTab, &Tx_Buff[0][0], ETH_TXBUFNB);
  ETH_DMARxDescChainInit(DMARxDscrTab, &Rx_Buff[0][0], ETH_RXBUFNB);
  for (ETH_DMADESCTypeDef& d : DMARxDscrTab) ETH_DMARxDescReceiveITConfig(&d, ENABLE);
  for (ETH_DMADESCTypeDef& d : DMATxDscrTab) ETH_DMATxDescChecksumInsertionConfig(&d, ETH_DMATxDesc_ChecksumTCPUDPICMPFull);
  sys_thread_new("Ethernet I/F", ethernetif_input, nullptr, RX_THREAD_STACK, RX_THREAD_PRIO);
  ETH_Start();
  etharp_tmr();
  return ERR_OK;
}

extern "C" void ETH_IRQHandler(void) {
  // Only a receive flag that was seen is cleared: one that comes up after
  // the read stays set and raises the interrupt again.
  bool received = ETH_GetDMAFlagStatus(ETH_DMA_FLAG_R) == SET;
  ETH_DMAClearITPendingBit(received ? ETH_DMA_IT_R | ETH_DMA_IT_NIS : ETH_DMA_IT_NIS);
  if (received) sys_sem_signal(&EthRXsem);
}

extern "C" void EXTI15_10_IRQHandler(void) {
  if (EXTI_GetITStatus(EXTI_LINE_LINK) != RESET) {
    Eth_Link_ITHandler(PHY_ADDRESS);
    EXTI_ClearITPendingBit(EXTI_LINE_LINK);
  }
}
