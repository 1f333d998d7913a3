// The interrupt controller's registers (NVIC, and SCB's SysTick priority),
// passed on to the host port's interrupt controller (TovrinSim.h).
#include "SimDevice.h"

namespace {

uint32_t NvicRead(char* block, unsigned offset, unsigned width) {
  // The clear-enable registers read the enables, like the set-enable ones.
  if (offset >= offsetof(NVIC_Type, ICER) && offset < offsetof(NVIC_Type, ICER) + 32)
    offset = offset - offsetof(NVIC_Type, ICER) + offsetof(NVIC_Type, ISER);
  return Stored(block, offset, width);
}

// A write to the set or clear registers acts on its 1 bits and leaves interrupts with a 0 bit as
// they were.
void NvicWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  NVIC_Type& nvic = As<NVIC_Type>(block);
  auto in = [offset](size_t at) { return offset >= at && offset < at + 32; };
  if (in(offsetof(NVIC_Type, ISER))) {
    int word = int(offset - offsetof(NVIC_Type, ISER)) / 4;
    nvic.ISER[word].Stored |= value;
    // An interrupt signalled while disabled waits in ISPR. Enabling it clears that bit before
    // raising it, so one wait gives one raise.
    uint32_t ready = nvic.ISPR[word].Stored & value;
    nvic.ISPR[word].Stored &= ~ready;
    for (int bit = 0; bit < 32; ++bit)
      if (ready & (1u << bit)) SIMirqRaise(SIM_EXC_IRQ0 + word * 32 + bit);
  } else if (in(offsetof(NVIC_Type, ICER))) {
    // ISER holds the single copy of the enables, so clearing works there, and NvicRead answers
    // ICER from it.
    nvic.ISER[(offset - offsetof(NVIC_Type, ICER)) / 4].Stored &= ~value;
  } else if (in(offsetof(NVIC_Type, ISPR))) {
    int word = int(offset - offsetof(NVIC_Type, ISPR)) / 4;
    for (int bit = 0; bit < 32; ++bit)
      if (value & (1u << bit)) SimNvicSignal(word * 32 + bit);
  } else if (offset >= offsetof(NVIC_Type, IPR) && offset < offsetof(NVIC_Type, IPR) + 240) {
    Store(block, offset, width, value);
    // One priority byte per interrupt, lowest byte first: a 32-bit write at IPR + 4 sets
    // interrupts 4 to 7.
    for (unsigned i = 0; i < width; ++i) {
      unsigned irq = offset - offsetof(NVIC_Type, IPR) + i;
      SIMirqPriority(SIM_EXC_IRQ0 + int(irq), (value >> (8 * i)) & 0xFF);
    }
  } else if (offset == offsetof(NVIC_Type, STIR)) {
    SimNvicSignal(int(value & 0x1FF));
  } else {
    Store(block, offset, width, value);
  }
}

void ScbWrite(char* block, unsigned offset, unsigned width, uint32_t value) {
  Store(block, offset, width, value);
  // SysTick's priority is the top byte: 0xF0000000 passes on 0xF0.
  if (offset == offsetof(SCB_Type, SHPR3)) SIMirqPriority(SIM_EXC_SYSTICK, int(value >> 24));
}

}  // namespace

const SimModel SIM_NVIC_MODEL = {NvicRead, NvicWrite, nullptr};
const SimModel SIM_SCB_MODEL  = {nullptr, ScbWrite, nullptr};

// Takes the interrupt number without SIM_EXC_IRQ0: 37 is bit 5 of word 1. A disabled interrupt is
// kept pending until NvicWrite enables it.
void SimNvicSignal(int irq) {
  NVIC_Type& nvic = *NVIC;
  uint32_t bit = 1u << (irq % 32);
  if (nvic.ISER[irq / 32].Stored & bit) {
    SIMirqRaise(SIM_EXC_IRQ0 + irq);
  } else {
    nvic.ISPR[irq / 32].Stored |= bit;
  }
}
