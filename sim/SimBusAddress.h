// Bus addresses of host memory, for the simulated DMA masters.
//
// A DMA stream's address registers and the Ethernet MAC's descriptors hold
// 32-bit bus addresses; host pointers have 64 bits. The simulation keeps a
// table of host memory windows: SIMbusAddress gives a host pointer a 32-bit
// address (BusAddress in the register map calls it), and the device models
// turn a bus address and a length back into host memory with SIMbusMemory.
//
// The table maps 64 KiB bus windows from SIM_BUS_BASE up to host windows of
// the same size. An address is handed out in a span of SIM_BUS_SPAN bus
// windows that map the pointer's 64 KiB host window and the ones after it,
// so that any run of up to 128 KiB from the pointer (the chip's whole main
// SRAM) lies in host memory that is contiguous on both sides. The same
// pointer window always gets the same address. Windows are never
// released: programs hand DMA their static buffers, their stacks and heap
// blocks, a bounded set. A full table is a fatal stop of the simulation.
#ifndef SIM_BUS_ADDRESS_H
#define SIM_BUS_ADDRESS_H

#include <cstddef>
#include <cstdint>

constexpr uint32_t SIM_BUS_BASE   = 0x20000000u;  // where the chip's SRAM begins
constexpr int      SIM_BUS_WINDOWS = 4096;        // 256 MiB of bus addresses
constexpr int      SIM_BUS_SPAN    = 3;           // windows handed out together

uint32_t SIMbusAddress(const void* p);

// Host memory of the bus range [address, address + length), or nullptr when
// the range leaves the windows handed out or is not contiguous host memory
// (a bus error to the model that asked).
void* SIMbusMemory(uint32_t address, size_t length);

#endif
