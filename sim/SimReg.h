// Registers of the simulated chip.
//
// On the host a register (Reg32, Reg16, Reg8 in the register map) is a small
// object holding its stored value. Reading it (conversion to an integer) and
// writing it (assignment, and the compound assignments as a read followed by a
// write) go to SimRegRead and SimRegWrite, which find the peripheral block the
// register lies in and hand the access to that block's device model
// (SimBus.cpp): a write to a USART data register sends a byte, a write to
// the SysTick control register starts the tick, a read of a GPIO input
// register samples the board's buttons. Registers of blocks without a model
// behave as memory.
//
// An instance (GPIOF, USART6, SysTick, ...) is one static block per record
// type and bus address, made and registered by SimPeriph at its first use:
// the program's records, offsets and static_asserts are those of the chip.
#ifndef SIM_REG_H
#define SIM_REG_H

#include <cstddef>
#include <cstdint>

uint32_t SimRegRead(const void* reg, unsigned width);
void     SimRegWrite(void* reg, unsigned width, uint32_t value);
// Registers block [block, block + size) as the peripheral at bus address
// base; returns true.
bool     SimMap(void* block, size_t size, uintptr_t base);

template <typename T>
struct SimReg {
  T Stored;  // the value as last stored; the device models keep it

  operator T() const { return static_cast<T>(SimRegRead(this, sizeof(T))); }
  SimReg& operator=(T value) {
    SimRegWrite(this, sizeof(T), value);
    return *this;
  }
  // Register to register is a read and a write, never a copy of storage.
  SimReg& operator=(const SimReg& other) { return *this = static_cast<T>(other); }
  SimReg& operator|=(T value) { return *this = static_cast<T>(static_cast<T>(*this) | value); }
  SimReg& operator&=(T value) { return *this = static_cast<T>(static_cast<T>(*this) & value); }
  SimReg& operator^=(T value) { return *this = static_cast<T>(static_cast<T>(*this) ^ value); }
};

using Reg32 = SimReg<uint32_t>;
using Reg16 = SimReg<uint16_t>;
using Reg8  = SimReg<uint8_t>;
static_assert(sizeof(Reg32) == 4 && sizeof(Reg16) == 2 && sizeof(Reg8) == 1,
              "simulated registers keep the chip's offsets");

template <typename Record, uintptr_t Base>
Record* SimPeriph() {
  static Record block;
  static const bool mapped = SimMap(&block, sizeof(Record), Base);
  (void)mapped;
  return &block;
}

#define TOVRIN_PERIPH(record, base) (SimPeriph<record, base>())

#endif
