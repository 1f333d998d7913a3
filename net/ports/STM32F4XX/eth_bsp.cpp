// The Ethernet board set-up shared by both boards: RMII pins on ports A, B
// and C, the PHY reset pulse, the Ethernet interrupt, MAC and DMA through
// the Ethernet driver, and the link-change handler. What differs by board
// (port G's pins, the failure and link reports) is in the board's
// stm32f4x7_eth_bsp.cpp.
#include "stm32f4x7_eth_bsp.h"

#include "busy_delay.h"
#include "stm32f4xx_lib.h"

uint32_t EthInitStatus;
uint8_t  EthLinkStatus;

namespace {

constexpr uint16_t PHY_ADDRESS      = 1;
constexpr uint16_t PHY_MISR         = 18;      // interrupt status of the PHY
constexpr uint16_t PHY_MISR_LINK    = 0x2000;  // the link changed
constexpr uint8_t  ETH_PREEMPTION   = 2;
// The PHY's reset pulse, and the wait after it for the PHY to come out of
// reset: a millisecond each, at any clock.
constexpr uint32_t PHY_RESET_US     = 1000;
// The MAC's software reset takes a few cycles of the PHY's 50 MHz reference
// clock; without that clock (PHY unpowered, strap or cable fault) it never
// ends. Waited for this long at most, polled at this step.
constexpr uint32_t MAC_RESET_WAIT_US = 10000;
constexpr uint32_t MAC_RESET_POLL_US = 10;

struct AfPins {
  GPIO_TypeDef* Port;
  uint16_t      Pins;
};

void afPins(const AfPins& p, GPIOSpeed_TypeDef speed) {
  GPIO_InitTypeDef init = {p.Pins, GPIO_Mode_AF, speed, GPIO_OType_PP, GPIO_PuPd_NOPULL};
  GPIO_Init(p.Port, &init);
  for (uint16_t pin = 0; pin < 16; ++pin) {
    if (p.Pins & (1u << pin)) GPIO_PinAFConfig(p.Port, pin, GPIO_AF_ETH);
  }
}

void ETH_GPIO_Config(void) {
  RCC_AHB1PeriphClockCmd(ETH_BOARD_GPIO_CLOCKS, ENABLE);
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_SYSCFG, ENABLE);
  SYSCFG_ETH_MediaInterfaceConfig(ETH_MediaInterface_RMII);

  afPins({GPIOA, GPIO_Pin_1 | GPIO_Pin_2 | GPIO_Pin_7}, GPIO_Speed_100MHz);
  afPins({GPIOB, GPIO_Pin_10 | GPIO_Pin_11 | GPIO_Pin_12 | GPIO_Pin_13}, GPIO_Speed_100MHz);
  afPins({GPIOC, GPIO_Pin_1 | GPIO_Pin_4 | GPIO_Pin_5}, GPIO_Speed_100MHz);

  GPIO_InitTypeDef reset = {GPIO_Pin_2, GPIO_Mode_OUT, GPIO_Speed_50MHz, GPIO_OType_PP, GPIO_PuPd_UP};
  GPIO_Init(GPIOE, &reset);
  GPIO_ResetBits(GPIOE, GPIO_Pin_2);
  BusyDelayUs(PHY_RESET_US);
  GPIO_SetBits(GPIOE, GPIO_Pin_2);
  BusyDelayUs(PHY_RESET_US);

  ETH_BoardPins();
}

void ETH_MACDMA_Config(void) {
  RCC_AHB1PeriphClockCmd(RCC_AHB1Periph_ETH_MAC | RCC_AHB1Periph_ETH_MAC_Tx | RCC_AHB1Periph_ETH_MAC_Rx, ENABLE);
  ETH_DeInit();
  ETH_SoftwareReset();
  bool reset = BusyPollUs(MAC_RESET_WAIT_US, MAC_RESET_POLL_US, [] { return ETH_GetSoftwareResetStatus() != SET; });
  if (!reset) {  // reported as a failed ETH_Init
    EthInitStatus = ETH_ERROR;
    return;
  }

  ETH_InitTypeDef init;
  ETH_StructInit(&init);
  init.ETH_AutoNegotiation            = ENABLE;
  init.ETH_LoopbackMode               = 0;
  init.ETH_RetryTransmission          = ETH_MACCR_RD;
  init.ETH_AutomaticPadCRCStrip       = 0;
  init.ETH_ReceiveAll                 = 0;
  init.ETH_BroadcastFramesReception   = 0;
  init.ETH_PromiscuousMode            = 0;
  init.ETH_MulticastFramesFilter      = 0;
  init.ETH_UnicastFramesFilter        = 0;
  init.ETH_ChecksumOffload            = ETH_MACCR_IPCO;
  init.ETH_DropTCPIPChecksumErrorFrame = 0;
  init.ETH_ReceiveStoreForward        = ETH_DMAOMR_RSF;
  init.ETH_TransmitStoreForward       = ETH_DMAOMR_TSF;
  init.ETH_ForwardErrorFrames         = 0;
  init.ETH_ForwardUndersizedGoodFrames = 0;
  init.ETH_SecondFrameOperate         = ETH_DMAOMR_OSF;
  init.ETH_AddressAlignedBeats        = ETH_DMABMR_AAB;
  init.ETH_FixedBurst                 = ETH_DMABMR_FB;
  init.ETH_RxDMABurstLength           = 32u << ETH_DMABMR_RDP_Pos;
  init.ETH_TxDMABurstLength           = 32u << ETH_DMABMR_PBL_Pos;
  init.ETH_DMAArbitration             = 1u << ETH_DMABMR_RTPR_Pos;

  EthInitStatus = ETH_Init(&init, PHY_ADDRESS);
  ETH_DMAITConfig(ETH_DMA_IT_NIS | ETH_DMA_IT_R, ENABLE);
}

} // namespace

void ETH_BSP_Config(void) {
  ETH_GPIO_Config();
  NVIC_PriorityGroupConfig(NVIC_PriorityGroup_2);
  NVIC_InitTypeDef irq = {ETH_IRQn, ETH_PREEMPTION, 0, ENABLE};
  NVIC_Init(&irq);
  ETH_MACDMA_Config();
  if (EthInitStatus == 0) {
    ETH_BoardInitFailed();
    for (;;) {
    }
  }
}

void Eth_Link_ITHandler(uint16_t phyAddress) {
  if ((ETH_ReadPHYRegister(phyAddress, PHY_MISR) & PHY_MISR_LINK) == 0) return;
  EthLinkStatus = static_cast<uint8_t>(~EthLinkStatus);
  ETH_BoardLinkReport(EthLinkStatus != 0);
}
