// DMA2 as the peripheral models use it (device mutex held): a peripheral
// that is its stream's flow controller (the SDIO) asks for the stream that
// serves its request channel, has the stream move the data between its own
// FIFO and the memory the stream's memory address stands for, and ends the
// transfer; the model then sets the stream's flags and raises its interrupt
// as the chip does. The stream registers are otherwise stored; LISR/HISR
// read the flags and LIFCR/HIFCR clear them.
//
// The memory side moves its data as the stream is set up: beats of MSIZE,
// in bursts of MBURST beats in FIFO mode (single beats in direct mode). A
// burst that would cross a 1 KB boundary of the bus is an AHB error on the
// chip that the stream does not report: its beats are not moved (memory
// keeps what it held; towards the peripheral, zeros), the transfer goes on
// and ends as complete, and only the bus error count below records it.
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

// Moves bytes between the peripheral's FIFO data and the granted memory, in
// the stream's direction, burst by burst.
void SimDmaMove(const SimDmaGrant& grant, uint8_t* fifo, size_t bytes);

// The peripheral ended the transfer: transfer complete (or, failed, the
// transfer error flag), the stream disabled, its interrupt if enabled.
void SimDmaEnd(int stream, bool failed);

// Memory bursts lost to a 1 KB boundary since the program started, for tests.
uint32_t SIMdmaBusErrors(void);

#endif
