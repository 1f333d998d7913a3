// DMA2: its streams for peripherals that move the data themselves (guide in
// SimDma.h).
#include "SimDma.h"

#include "SimBusAddress.h"
#include "SimDevice.h"

namespace {

constexpr int STREAMS = 8;
constexpr int STREAM_IRQ[STREAMS] = {56, 57, 58, 59, 60, 68, 69, 70};  // DMA2 stream n

DMA_TypeDef& Dma() {
  return *DMA2;
}

Reg32& FlagsOf(int stream) {
  return stream < 4 ? Dma().LISR : Dma().HISR;
}

void DmaWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  DMA_TypeDef& dma = As<DMA_TypeDef>(block);
  if (offset == offsetof(DMA_TypeDef, LISR) || offset == offsetof(DMA_TypeDef, HISR)) return;  // read-only
  if (offset == offsetof(DMA_TypeDef, LIFCR)) {
    dma.LISR.Stored &= ~value;
  } else if (offset == offsetof(DMA_TypeDef, HIFCR)) {
    dma.HISR.Stored &= ~value;
  } else {
    Store(block, offset, width, value);
  }
}

}  // namespace

const SimModel SIM_DMA_MODEL = {nullptr, DmaWrite, nullptr};

SimDmaGrant SimDmaRequest(unsigned channel, uint32_t periph, bool toMemory, size_t bytes) {
  uint32_t dir = toMemory ? DMA_SxCR_DIR_P2M : DMA_SxCR_DIR_M2P;
  for (int n = 0; n < STREAMS; ++n) {
    const DMA_Stream_TypeDef& s = Dma().Stream[n];
    uint32_t cr = s.CR.Stored;
    if ((cr & DMA_SxCR_EN) == 0 || ((cr & DMA_SxCR_CHSEL) >> DMA_SxCR_CHSEL_Pos) != channel) continue;
    if ((cr & DMA_SxCR_DIR) != dir || (cr & DMA_SxCR_PFCTRL) == 0 || s.PAR.Stored != periph) continue;
    // The memory side must step, in its own data size's alignment.
    uint32_t msize = 1u << ((cr & DMA_SxCR_MSIZE) >> DMA_SxCR_MSIZE_Pos);
    bool aligned = (s.M0AR.Stored % msize) == 0 && (cr & DMA_SxCR_MINC);
    return {n, aligned ? SIMbusMemory(s.M0AR.Stored, bytes) : nullptr};
  }
  return {-1, nullptr};
}

void SimDmaEnd(int stream, bool failed) {
  DMA_Stream_TypeDef& s = Dma().Stream[stream];
  uint32_t flag = failed ? DMA_FLAG_TEIF : DMA_FLAG_TCIF;
  FlagsOf(stream).Stored |= flag << DMA_FlagShift(unsigned(stream));
  uint32_t cr = s.CR.Stored;
  s.CR.Stored = cr & ~DMA_SxCR_EN;
  if (cr & (failed ? DMA_SxCR_TEIE : DMA_SxCR_TCIE)) SimNvicSignal(STREAM_IRQ[stream]);
}
