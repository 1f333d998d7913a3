// DMA2 as the peripheral models use it (device mutex held): a peripheral
// that is its stream's flow controller (the SDIO) asks for the stream that
// serves its request channel, moves the data itself through the host memory
// the stream's memory address stands for, and ends the transfer; the model
// then sets the stream's flags and raises its interrupt as the chip does.
// The stream registers are otherwise stored; LISR/HISR read the flags and
// LIFCR/HIFCR clear them.
#ifndef SIM_DMA_H
#define SIM_DMA_H

#include <cstddef>
#include <cstdint>

struct SimDmaGrant {
  int   Stream;  // -1: no stream is ready for the request
  void* Memory;  // host memory of the transfer; null: a bus error
};

// The enabled DMA2 stream on channel whose peripheral address is periph,
// in the direction asked, with the peripheral as flow controller, and the
// host memory of bytes from its memory address.
SimDmaGrant SimDmaRequest(unsigned channel, uint32_t periph, bool toMemory, size_t bytes);

// The peripheral ended the transfer: transfer complete (or, failed, the
// transfer error flag), the stream disabled, its interrupt if enabled.
void SimDmaEnd(int stream, bool failed);

#endif
