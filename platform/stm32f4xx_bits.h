// Register bit helpers shared by the peripheral library's sources.
#ifndef STM32F4XX_BITS_H
#define STM32F4XX_BITS_H

#include "stm32f4xx_lib.h"

namespace periph {

inline void SetOrClear(Reg32& reg, uint32_t mask, FunctionalState state) {
  if (state != DISABLE) {
    reg |= mask;
  } else {
    reg &= ~mask;
  }
}

// A field of width bits at position pos of reg set to value.
inline void WriteField(Reg32& reg, unsigned pos, uint32_t width, uint32_t value) {
  uint32_t mask = ((1u << width) - 1u) << pos;
  reg = (reg & ~mask) | ((value << pos) & mask);
}

}  // namespace periph

#endif
