// The external interrupt lines: an edge of a GPIO input reaches the line of
// its pin number when SYSCFG routes that port to it; an edge the line is set
// to catch marks it pending, and raises its interrupt when not masked.
#include "SimDevice.h"
#include "stm32f4xx_lib.h"

namespace {

int ExtiIrq(int line) {
  if (line <= 4) return EXTI0_IRQn + line;
  return line <= 9 ? EXTI9_5_IRQn : EXTI15_10_IRQn;
}

void ExtiWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  if (offset == offsetof(EXTI_TypeDef, PR)) {
    As<EXTI_TypeDef>(block).PR.Stored &= ~value;  // write 1 to clear
  } else {
    Store(block, offset, width, value);
  }
}

}  // namespace

const SimModel SIM_EXTI_MODEL = {nullptr, ExtiWrite, nullptr};

void SimExtiEdge(int port, int pin, bool rising) {
  uint32_t route = (SYSCFG->EXTICR[pin / 4].Stored >> ((pin % 4) * 4)) & 0xFu;
  if (route != uint32_t(port)) return;
  EXTI_TypeDef& exti = *EXTI;
  uint32_t line = 1u << pin;
  if ((rising ? exti.RTSR.Stored : exti.FTSR.Stored) & line) {
    exti.PR.Stored |= line;
    if (exti.IMR.Stored & line) SimNvicSignal(ExtiIrq(pin));
  }
}
