// The Ethernet MAC and its DMA: set-up, the PHY through the management
// interface, and the descriptor rings (see stm32f4xx_lib.h).
//
// The rings are tables of chained enhanced descriptors with one buffer of
// ETH_MAX_PACKET_SIZE bytes each; the driver keeps each table, its buffers
// and its length, and moves through a ring by position. Descriptors hold
// bus addresses for the DMA only.
//
// Every wait on the MAC or the PHY is bounded. The errata's rule for the
// MAC's configuration registers (a second write after a short delay, or the
// first may be lost) is kept for each of them.
#include <cstddef>

#include "stm32f4xx_bits.h"
#include "stm32f4xx_lib.h"

ETH_DMADESCTypeDef*     DMATxDescToSet;
ETH_DMADESCTypeDef*     DMARxDescToGet;
ETH_DMA_Rx_Frame_infos* DMA_RX_FRAME_infos;

namespace {

struct EthRing {
  ETH_DMADESCTypeDef* Table;
  uint8_t*            Buffers; // Count buffers of ETH_MAX_PACKET_SIZE bytes
  uint32_t            Count;
};

EthRing g_TxRing, g_RxRing;
ETH_DMA_Rx_Frame_infos g_RxFrame;

// The PHY registers this driver uses (where the board's PHY reports the
// negotiated speed and duplex is the board's: ETH_BOARD_PHY_REPORT).
constexpr uint16_t PHY_BCR = 0;              // basic control
constexpr uint16_t PHY_BCR_RESET       = 0x8000;
constexpr uint16_t PHY_BCR_SPEED100    = 0x2000;
constexpr uint16_t PHY_BCR_AUTONEG     = 0x1000;
constexpr uint16_t PHY_BCR_RESTART_AN  = 0x0200;
constexpr uint16_t PHY_BCR_FULL_DUPLEX = 0x0100;
constexpr uint16_t PHY_BSR = 1;              // basic status
constexpr uint16_t PHY_BSR_LINK        = 0x0004;
constexpr uint16_t PHY_BSR_AN_DONE     = 0x0020;
constexpr uint16_t PHY_ABSENT          = 0xFFFF; // what an unanswered management read gives

constexpr uint32_t MII_POLLS   = 0x4FFFF; // management transaction, and link and negotiation waits
constexpr uint32_t FLUSH_POLLS = 0xFFFF;
constexpr int      CRC_BYTES   = 4;

// The errata's write of a MAC configuration register.
void macWrite(Reg32& reg, uint32_t value) {
  reg = value;
  for (int i = 0; i < 64; ++i) __asm__ volatile("" ::: "memory");
  reg = value;
}

// The management clock divider for the AHB clock: MDC must stay below 2.5 MHz.
uint32_t mdcRange() {
  RCC_ClocksTypeDef clocks;
  RCC_GetClocksFreq(&clocks);
  uint32_t hclk = clocks.HCLK_Frequency;
  uint32_t range = hclk >= 150000000u ? 4 : hclk >= 100000000u ? 1 : hclk >= 60000000u ? 0
                   : hclk >= 35000000u ? 3 : 2;
  return range << ETH_MACMIIAR_CR_Pos;
}

// Starts a management transaction and waits for its end; false on timeout.
bool miiRun(uint16_t phyAddress, uint16_t phyReg, uint32_t write) {
  ETH->MACMIIAR = (ETH->MACMIIAR & ETH_MACMIIAR_CR) | ((uint32_t{phyAddress} << ETH_MACMIIAR_PA_Pos) & ETH_MACMIIAR_PA) |
                  ((uint32_t{phyReg} << ETH_MACMIIAR_MR_Pos) & ETH_MACMIIAR_MR) | write | ETH_MACMIIAR_MB;
  for (uint32_t n = 0; n < MII_POLLS; ++n) {
    if ((ETH->MACMIIAR & ETH_MACMIIAR_MB) == 0) return true;
  }
  return false;
}

// Polls a PHY status bit until it is set; false when it does not come.
bool phyWaitFor(uint16_t phyAddress, uint16_t reg, uint16_t bit) {
  for (uint32_t n = 0; n < MII_POLLS; ++n) {
    uint16_t v = ETH_ReadPHYRegister(phyAddress, reg);
    if (v != PHY_ABSENT && (v & bit)) return true;
  }
  return false;
}

const EthRing& ringOf(const ETH_DMADESCTypeDef* desc) {
  return desc >= g_RxRing.Table && desc < g_RxRing.Table + g_RxRing.Count ? g_RxRing : g_TxRing;
}

void chainInit(EthRing& ring, ETH_DMADESCTypeDef* table, uint8_t* buffers, uint32_t count) {
  ring = {table, buffers, count};
  for (uint32_t i = 0; i < count; ++i) {
    table[i].Buffer1Addr         = BusAddress(buffers + i * ETH_MAX_PACKET_SIZE);
    table[i].Buffer2NextDescAddr = BusAddress(&table[(i + 1) % count]);
  }
}

} // namespace

// ---- Set-up -------------------------------------------------------------------

void SYSCFG_ETH_MediaInterfaceConfig(uint32_t mediaInterface) {
  if (mediaInterface == ETH_MediaInterface_RMII) {
    SYSCFG->PMC |= SYSCFG_PMC_MII_RMII_SEL;
  } else {
    SYSCFG->PMC &= ~SYSCFG_PMC_MII_RMII_SEL;
  }
}

void ETH_DeInit(void) {
  RCC_AHB1PeriphResetCmd(RCC_AHB1RSTR_ETHMACRST, ENABLE);
  RCC_AHB1PeriphResetCmd(RCC_AHB1RSTR_ETHMACRST, DISABLE);
}

void ETH_SoftwareReset(void) { ETH->DMABMR |= ETH_DMABMR_SR; }

FlagStatus ETH_GetSoftwareResetStatus(void) { return (ETH->DMABMR & ETH_DMABMR_SR) ? SET : RESET; }

void ETH_StructInit(ETH_InitTypeDef* init) {
  *init = {};
  init->ETH_AutoNegotiation     = ENABLE;
  init->ETH_Speed               = ETH_MACCR_FES;
  init->ETH_Mode                = ETH_MACCR_DM;
  init->ETH_ReceiveStoreForward = ETH_DMAOMR_RSF;
  init->ETH_TransmitStoreForward = ETH_DMAOMR_TSF;
  init->ETH_AddressAlignedBeats = ETH_DMABMR_AAB;
  init->ETH_FixedBurst          = ETH_DMABMR_FB;
  init->ETH_RxDMABurstLength    = 32u << ETH_DMABMR_RDP_Pos;
  init->ETH_TxDMABurstLength    = 32u << ETH_DMABMR_PBL_Pos;
  init->ETH_DMAArbitration      = 1u << ETH_DMABMR_RTPR_Pos;
}

uint32_t ETH_Init(const ETH_InitTypeDef* init, uint16_t phyAddress) {
  // The management counters' interrupts are live from reset and raise the
  // Ethernet interrupt whatever DMAIER says; nothing here reads the
  // counters, so a counter passing half its range would hold the interrupt
  // up for good.
  ETH->MMCRIMR = ETH_MMCRIR_RFCES | ETH_MMCRIR_RFAES | ETH_MMCRIR_RGUFS;
  ETH->MMCTIMR = ETH_MMCTIR_TGFSCS | ETH_MMCTIR_TGFMSCS | ETH_MMCTIR_TGFS;
  ETH->MACMIIAR = mdcRange();

  if (!ETH_WritePHYRegister(phyAddress, PHY_BCR, PHY_BCR_RESET)) return ETH_ERROR;
  uint32_t n = 0;
  while ((ETH_ReadPHYRegister(phyAddress, PHY_BCR) & PHY_BCR_RESET) && ++n < MII_POLLS) {
  }
  if (ETH_ReadPHYRegister(phyAddress, PHY_BSR) == PHY_ABSENT) return ETH_ERROR;

  uint32_t speed = init->ETH_Speed;
  uint32_t mode  = init->ETH_Mode;
  if (init->ETH_AutoNegotiation != DISABLE) {
    if (!phyWaitFor(phyAddress, PHY_BSR, PHY_BSR_LINK)) return ETH_ERROR;
    if (!ETH_WritePHYRegister(phyAddress, PHY_BCR, PHY_BCR_AUTONEG | PHY_BCR_RESTART_AN)) return ETH_ERROR;
    if (!phyWaitFor(phyAddress, PHY_BSR, PHY_BSR_AN_DONE)) return ETH_ERROR;
    uint16_t report = ETH_ReadPHYRegister(phyAddress, ETH_BOARD_PHY_REPORT.Reg);
    speed = (report & ETH_BOARD_PHY_REPORT.Speed10) ? 0 : ETH_MACCR_FES;
    mode  = (report & ETH_BOARD_PHY_REPORT.FullDuplex) ? ETH_MACCR_DM : 0;
  } else if (!ETH_WritePHYRegister(phyAddress, PHY_BCR,
                                   static_cast<uint16_t>((speed ? PHY_BCR_SPEED100 : 0) |
                                                         (mode ? PHY_BCR_FULL_DUPLEX : 0)))) {
    return ETH_ERROR;
  }

  macWrite(ETH->MACCR, speed | mode | init->ETH_LoopbackMode | init->ETH_RetryTransmission |
                           init->ETH_AutomaticPadCRCStrip | init->ETH_ChecksumOffload);
  macWrite(ETH->MACFFR, init->ETH_ReceiveAll | init->ETH_BroadcastFramesReception | init->ETH_PromiscuousMode |
                            init->ETH_MulticastFramesFilter | init->ETH_UnicastFramesFilter);
  ETH->MACHTHR = 0;
  ETH->MACHTLR = 0;
  macWrite(ETH->MACFCR, 1u << 7); // no flow control; zero-quanta pause off
  ETH->MACVLANTR = 0;
  macWrite(ETH->DMAOMR, init->ETH_DropTCPIPChecksumErrorFrame | init->ETH_ReceiveStoreForward |
                            init->ETH_TransmitStoreForward | init->ETH_ForwardErrorFrames |
                            init->ETH_ForwardUndersizedGoodFrames | init->ETH_SecondFrameOperate);
  ETH->DMABMR = init->ETH_AddressAlignedBeats | init->ETH_FixedBurst | init->ETH_RxDMABurstLength |
                init->ETH_TxDMABurstLength | init->ETH_DMAArbitration | ETH_DMABMR_USP | ETH_DMABMR_EDFE;
  return ETH_SUCCESS;
}

void ETH_Start(void) {
  macWrite(ETH->MACCR, ETH->MACCR | ETH_MACCR_TE);
  macWrite(ETH->DMAOMR, ETH->DMAOMR | ETH_DMAOMR_FTF);
  for (uint32_t n = 0; n < FLUSH_POLLS && (ETH->DMAOMR & ETH_DMAOMR_FTF); ++n) {
  }
  macWrite(ETH->MACCR, ETH->MACCR | ETH_MACCR_RE);
  macWrite(ETH->DMAOMR, ETH->DMAOMR | ETH_DMAOMR_ST);
  macWrite(ETH->DMAOMR, ETH->DMAOMR | ETH_DMAOMR_SR);
}

void ETH_MACAddressConfig(uint32_t macAddr, const uint8_t* addr) {
  ETH_MACAddrTypeDef& r = ETH->MACA[macAddr / 8];
  r.HR = (uint32_t{addr[5]} << 8) | addr[4];
  r.LR = (uint32_t{addr[3]} << 24) | (uint32_t{addr[2]} << 16) | (uint32_t{addr[1]} << 8) | addr[0];
}

void ETH_DMAITConfig(uint32_t it, FunctionalState state) {
  periph::SetOrClear(ETH->DMAIER, it, state);
}

FlagStatus ETH_GetDMAFlagStatus(uint32_t flag) { return (ETH->DMASR & flag) ? SET : RESET; }

void ETH_DMAClearITPendingBit(uint32_t it) { ETH->DMASR = it; }

uint16_t ETH_ReadPHYRegister(uint16_t phyAddress, uint16_t phyReg) {
  if (!miiRun(phyAddress, phyReg, 0)) return 0;
  return static_cast<uint16_t>(ETH->MACMIIDR);
}

uint32_t ETH_WritePHYRegister(uint16_t phyAddress, uint16_t phyReg, uint16_t value) {
  ETH->MACMIIDR = value;
  return miiRun(phyAddress, phyReg, ETH_MACMIIAR_MW) ? ETH_SUCCESS : ETH_ERROR;
}

// ---- Descriptor rings ------------------------------------------------------------

void ETH_DMATxDescChainInit(ETH_DMADESCTypeDef* table, uint8_t* buffers, uint32_t count) {
  chainInit(g_TxRing, table, buffers, count);
  for (uint32_t i = 0; i < count; ++i) table[i].Status = ETH_DMATxDesc_TCH;
  DMATxDescToSet = table;
  ETH->DMATDLAR  = BusAddress(table);
}

void ETH_DMARxDescChainInit(ETH_DMADESCTypeDef* table, uint8_t* buffers, uint32_t count) {
  chainInit(g_RxRing, table, buffers, count);
  for (uint32_t i = 0; i < count; ++i) {
    table[i].ControlBufferSize = ETH_DMARxDesc_RCH | ETH_MAX_PACKET_SIZE;
    table[i].Status            = ETH_DMARxDesc_OWN;
  }
  DMARxDescToGet     = table;
  g_RxFrame          = {};
  DMA_RX_FRAME_infos = &g_RxFrame;
  ETH->DMARDLAR      = BusAddress(table);
}

void ETH_DMARxDescReceiveITConfig(ETH_DMADESCTypeDef* desc, FunctionalState state) {
  if (state != DISABLE) {
    desc->ControlBufferSize = desc->ControlBufferSize & ~ETH_DMARxDesc_DIC;
  } else {
    desc->ControlBufferSize = desc->ControlBufferSize | ETH_DMARxDesc_DIC;
  }
}

void ETH_DMATxDescChecksumInsertionConfig(ETH_DMADESCTypeDef* desc, uint32_t mode) {
  desc->Status = (desc->Status & ~ETH_DMATxDesc_CIC) | (mode & ETH_DMATxDesc_CIC);
}

uint8_t* ETH_DescBuffer(const ETH_DMADESCTypeDef* desc) {
  const EthRing& ring = ringOf(desc);
  return ring.Buffers + static_cast<size_t>(desc - ring.Table) * ETH_MAX_PACKET_SIZE;
}

ETH_DMADESCTypeDef* ETH_DescNext(const ETH_DMADESCTypeDef* desc) {
  const EthRing& ring = ringOf(desc);
  uint32_t i = static_cast<uint32_t>(desc - ring.Table) + 1;
  return &ring.Table[i == ring.Count ? 0 : i];
}

FrameTypeDef ETH_Get_Received_Frame_interrupt(void) {
  FrameTypeDef frame = {0, nullptr, nullptr};
  for (uint32_t n = 0; n < g_RxRing.Count; ++n) {
    ETH_DMADESCTypeDef* d = DMARxDescToGet;
    uint32_t status = d->Status;
    if (status & ETH_DMARxDesc_OWN) break;
    DMARxDescToGet = ETH_DescNext(d);
    // A frame starts at its first descriptor; a part with no frame begun
    // (the caller gave the ring back without its count) starts one too.
    if ((status & ETH_DMARxDesc_FS) || g_RxFrame.Seg_Count == 0) {
      g_RxFrame.FS_Rx_Desc = d;
      g_RxFrame.Seg_Count  = 1;
    } else {
      ++g_RxFrame.Seg_Count;
    }
    if (status & ETH_DMARxDesc_LS) {
      g_RxFrame.LS_Rx_Desc = d;
      uint32_t withCrc = (status & ETH_DMARxDesc_FL) >> ETH_DMARxDesc_FL_Pos;
      frame.length     = withCrc > CRC_BYTES ? withCrc - CRC_BYTES : 0;
      frame.buffer     = ETH_DescBuffer(g_RxFrame.FS_Rx_Desc);
      frame.descriptor = d;
      return frame;
    }
  }
  return frame;
}

uint32_t ETH_Prepare_Transmit_Descriptors(uint16_t length) {
  ETH_DMADESCTypeDef* d = DMATxDescToSet;
  if ((d->Status & ETH_DMATxDesc_OWN) || length > ETH_MAX_PACKET_SIZE) return ETH_ERROR;
  d->ControlBufferSize = length & ETH_DMATxDesc_TBS1;
  d->Status = d->Status | ETH_DMATxDesc_FS | ETH_DMATxDesc_LS;
  d->Status = d->Status | ETH_DMATxDesc_OWN; // last: the DMA may take it from here
  DMATxDescToSet = ETH_DescNext(d);
  if (ETH->DMASR & ETH_DMASR_TBUS) { // suspended for want of a descriptor: resume
    ETH->DMASR   = ETH_DMASR_TBUS;
    ETH->DMATPDR = 0;
  }
  return ETH_SUCCESS;
}
