// The Ethernet driver's descriptor rings on the target, with the test in the
// DMA's place (QEMU has no Ethernet MAC: its registers read 0 and ignore
// writes, so only memory shows what the driver did): chaining, the receive
// scan over whole, split, unfinished and endless frames, the transmit ring
// filling up, and a PHY that never answers failing ETH_Init within its
// bounds.
#include <cstdint>

#include "TargetTest.h"
#include "stm32f4xx_lib.h"

// No board Ethernet module in this image: where the P407's PHY reports its
// negotiation, which no check reaches (no PHY answers here).
const ETH_PhyReport ETH_BOARD_PHY_REPORT = {16, 0x0002, 0x0004};

namespace {

constexpr uint32_t N = 5;
ETH_DMADESCTypeDef g_Rx[N], g_Tx[N];
uint8_t g_RxBuf[N][ETH_MAX_PACKET_SIZE], g_TxBuf[N][ETH_MAX_PACKET_SIZE];

uint32_t Addr(const volatile void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// What the DMA writes back when it has filled a receive descriptor.
void Filled(uint32_t i, uint32_t bits, uint32_t lengthWithCrc = 0) {
  g_Rx[i].Status = bits | (lengthWithCrc << ETH_DMARxDesc_FL_Pos);
}

void Rings() {
  ETH_DMATxDescChainInit(g_Tx, &g_TxBuf[0][0], N);
  ETH_DMARxDescChainInit(g_Rx, &g_RxBuf[0][0], N);
  bool chained = true;
  for (uint32_t i = 0; i < N; ++i) {
    chained = chained && g_Rx[i].Buffer1Addr == Addr(g_RxBuf[i]) && g_Tx[i].Buffer1Addr == Addr(g_TxBuf[i]) &&
              g_Rx[i].Buffer2NextDescAddr == Addr(&g_Rx[(i + 1) % N]) &&
              g_Tx[i].Buffer2NextDescAddr == Addr(&g_Tx[(i + 1) % N]) &&
              g_Rx[i].Status == ETH_DMARxDesc_OWN &&
              g_Rx[i].ControlBufferSize == (ETH_DMARxDesc_RCH | ETH_MAX_PACKET_SIZE) &&
              g_Tx[i].Status == ETH_DMATxDesc_TCH;
  }
  TTcheck(chained, "rings chained, buffers in order, receive descriptors the DMA's");
  TTcheck(DMATxDescToSet == &g_Tx[0] && DMARxDescToGet == &g_Rx[0] && ETH_DescNext(&g_Rx[4]) == &g_Rx[0] &&
              ETH_DescBuffer(&g_Tx[3]) == g_TxBuf[3],
          "positions at the first descriptors; the rings wrap");

  ETH_DMARxDescReceiveITConfig(&g_Rx[2], DISABLE);
  bool off = g_Rx[2].ControlBufferSize & ETH_DMARxDesc_DIC;
  ETH_DMARxDescReceiveITConfig(&g_Rx[2], ENABLE);
  ETH_DMATxDescChecksumInsertionConfig(&g_Tx[1], ETH_DMATxDesc_ChecksumTCPUDPICMPFull);
  TTcheck(off && !(g_Rx[2].ControlBufferSize & ETH_DMARxDesc_DIC) &&
              g_Tx[1].Status == (ETH_DMATxDesc_TCH | 0xC00000u),
          "receive interrupt per descriptor; checksum insertion beside the chain bit");
}

void Receive() {
  FrameTypeDef f = ETH_Get_Received_Frame_interrupt();
  TTcheck(f.descriptor == nullptr && DMARxDescToGet == &g_Rx[0], "nothing received: no frame, position kept");

  Filled(0, ETH_DMARxDesc_FS | ETH_DMARxDesc_LS, 64);
  f = ETH_Get_Received_Frame_interrupt();
  TTcheck(f.descriptor == &g_Rx[0] && f.length == 60 && f.buffer == g_RxBuf[0] &&
              DMA_RX_FRAME_infos->Seg_Count == 1 && DMARxDescToGet == &g_Rx[1],
          "one-descriptor frame: its length without the CRC, its buffer");

  Filled(1, ETH_DMARxDesc_FS);
  Filled(2, ETH_DMARxDesc_LS, 2000);
  f = ETH_Get_Received_Frame_interrupt();
  TTcheck(f.descriptor == &g_Rx[2] && f.length == 1996 && f.buffer == g_RxBuf[1] &&
              DMA_RX_FRAME_infos->Seg_Count == 2 && DMA_RX_FRAME_infos->FS_Rx_Desc == &g_Rx[1] &&
              DMA_RX_FRAME_infos->LS_Rx_Desc == &g_Rx[2],
          "two-descriptor frame from its first descriptor's buffer");

  Filled(3, ETH_DMARxDesc_FS); // its last part still with the DMA
  f = ETH_Get_Received_Frame_interrupt();
  TTcheck(f.descriptor == nullptr && DMARxDescToGet == &g_Rx[4], "an unfinished frame is no frame yet");
  Filled(4, ETH_DMARxDesc_LS, 100);
  f = ETH_Get_Received_Frame_interrupt();
  TTcheck(f.descriptor == &g_Rx[4] && f.buffer == g_RxBuf[3] && DMA_RX_FRAME_infos->Seg_Count == 2 &&
              DMARxDescToGet == &g_Rx[0],
          "it completes with its last descriptor, across the scans");

  DMA_RX_FRAME_infos->Seg_Count = 0; // given back, as the interface does
  Filled(0, ETH_DMARxDesc_LS, 80);    // the end of a frame whose start was lost
  f = ETH_Get_Received_Frame_interrupt();
  TTcheck(f.descriptor == &g_Rx[0] && f.buffer == g_RxBuf[0] && DMA_RX_FRAME_infos->FS_Rx_Desc == &g_Rx[0],
          "a last part with no frame begun is a frame of its own, never an old buffer");

  for (uint32_t i = 0; i < N; ++i) Filled(i, 0); // middle parts only: never a frame
  f = ETH_Get_Received_Frame_interrupt();
  TTcheck(f.descriptor == nullptr, "a ring of middle parts ends the scan after one round");
}

void Transmit() {
  ETH_DMATxDescChainInit(g_Tx, &g_TxBuf[0][0], N);
  bool handed = true;
  for (uint32_t i = 0; i < N; ++i) {
    handed = handed && ETH_Prepare_Transmit_Descriptors(static_cast<uint16_t>(100 + i)) == ETH_SUCCESS &&
             g_Tx[i].Status == (ETH_DMATxDesc_TCH | ETH_DMATxDesc_FS | ETH_DMATxDesc_LS | ETH_DMATxDesc_OWN) &&
             g_Tx[i].ControlBufferSize == 100 + i;
  }
  TTcheck(handed && DMATxDescToSet == &g_Tx[0], "five frames handed to the DMA, one descriptor each");
  TTcheck(ETH_Prepare_Transmit_Descriptors(60) == ETH_ERROR && g_Tx[0].ControlBufferSize == 100,
          "a sixth finds the ring full and changes nothing");
  g_Tx[0].Status &= ~ETH_DMATxDesc_OWN; // sent
  TTcheck(ETH_Prepare_Transmit_Descriptors(ETH_MAX_PACKET_SIZE + 1) == ETH_ERROR,
          "a frame longer than a buffer is refused");
  TTcheck(ETH_Prepare_Transmit_Descriptors(ETH_MAX_PACKET_SIZE) == ETH_SUCCESS && DMATxDescToSet == &g_Tx[1],
          "the sent descriptor takes the next frame");
}

} // namespace

int main() {
  Rings();
  Receive();
  Transmit();
  ETH_InitTypeDef init;
  ETH_StructInit(&init);
  TTcheck(ETH_Init(&init, 1) == ETH_ERROR, "no PHY answers: ETH_Init fails, within its bounds");
  TTdone();
}
