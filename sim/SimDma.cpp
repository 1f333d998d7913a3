// DMA2: its streams for peripherals that move the data themselves (guide in
// SimDma.h).
#include "SimDma.h"

#include "SimBusAddress.h"
#include "SimDevice.h"

#include <algorithm>

namespace {

// Lets a peripheral model find a ready stream, copy its data and finish the transfer, in that
// order: SimDmaRequest, SimDmaMove, SimDmaEnd. All three work on the stored stream registers that
// the program set up through DmaWrite, and keep no transfer record of their own, so the mutex must
// stay held while they use them.
constexpr int STREAMS = 8;
constexpr uint32_t AHB_SLAVE_SPAN = 1024;  // a burst stays within one such block
constexpr int STREAM_IRQ[STREAMS] = {56, 57, 58, 59, 60, 68, 69, 70};  // DMA2 stream n

DMA_TypeDef& Dma() {
  return *DMA2;
}

uint32_t g_BusErrors;

Reg32& FlagsOf(int stream) {
  return stream < 4 ? Dma().LISR : Dma().HISR;
}

void DmaWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  DMA_TypeDef& dma = As<DMA_TypeDef>(block);
  if (offset == offsetof(DMA_TypeDef, LISR) || offset == offsetof(DMA_TypeDef, HISR)) return;  // read-only
  if (offset == offsetof(DMA_TypeDef, LIFCR)) {
    // A one clears its flag and a zero leaves it: with 0x30 stored, writing 0x20 leaves 0x10. The
    // written value itself is not kept.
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
    // A stream that matches but has an unusable address still returns its number, so that the
    // caller can end it as failed. With 4-byte beats, an address ending in 2 gives null memory.
    bool aligned = (s.M0AR.Stored % msize) == 0 && (cr & DMA_SxCR_MINC);
    return {n, aligned ? SIMbusMemory(s.M0AR.Stored, bytes) : nullptr};
  }
  return {-1, nullptr};
}

void SimDmaMove(const SimDmaGrant& grant, uint8_t* fifo, size_t bytes) {
  const DMA_Stream_TypeDef& s = Dma().Stream[grant.Stream];
  uint32_t cr = s.CR.Stored;
  bool toMemory = (cr & DMA_SxCR_DIR) == DMA_SxCR_DIR_P2M;
  uint32_t beat = 1u << ((cr & DMA_SxCR_MSIZE) >> DMA_SxCR_MSIZE_Pos);
  uint32_t code = (cr & DMA_SxCR_MBURST) >> DMA_SxCR_MBURST_Pos;
  // Codes 1, 2 and 3 give 4, 8 and 16 beats. With 4-byte beats and code 1, 22 bytes move as 16, 4
  // and 2.
  uint32_t beats = (s.FCR.Stored & DMA_SxFCR_DMDIS) && code != 0 ? 2u << code : 1;  // INCR4, INCR8, INCR16
  auto* memory = static_cast<uint8_t*>(grant.Memory);
  for (size_t at = 0; at < bytes;) {
    // What the peripheral's end leaves short of a burst is flushed in
    // single beats.
    size_t run = bytes - at >= beats * beat ? beats * beat : std::min<size_t>(beat, bytes - at);
    uint32_t bus = s.M0AR.Stored + uint32_t(at);
    // A 16-byte burst at offset 0x3F8 of a block ends at 0x407, in the next one, so it is counted
    // and skipped; at 0x3F0 it ends at 0x3FF and is moved.
    if (run > beat && bus / AHB_SLAVE_SPAN != (bus + run - 1) / AHB_SLAVE_SPAN) {
      ++g_BusErrors;
      if (!toMemory) memset(fifo + at, 0, run);
    } else if (toMemory) {
      memcpy(memory + at, fifo + at, run);
    } else {
      memcpy(fifo + at, memory + at, run);
    }
    at += run;
  }
}

uint32_t SIMdmaBusErrors(void) {
  // Takes the mutex itself, unlike the functions above, so a caller already holding it must not
  // call this.
  DevLock lock;
  return g_BusErrors;
}

void SimDmaEnd(int stream, bool failed) {
  DMA_Stream_TypeDef& s = Dma().Stream[stream];
  uint32_t flag = failed ? DMA_FLAG_TEIF : DMA_FLAG_TCIF;
  // The flag is set even with the interrupt disabled, so a polling program sees the end too.
  // Clearing EN means the program must enable the stream again before another request can match
  // it.
  FlagsOf(stream).Stored |= flag << DMA_FlagShift(unsigned(stream));
  uint32_t cr = s.CR.Stored;
  s.CR.Stored = cr & ~DMA_SxCR_EN;
  if (cr & (failed ? DMA_SxCR_TEIE : DMA_SxCR_TCIE)) SimNvicSignal(STREAM_IRQ[stream]);
}
