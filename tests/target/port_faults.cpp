// Fault vectors of the port test images; see port_faults.h.
#include "port_faults.h"

#include <cstdint>

#include "TargetTest.h"
#include "TovrinM4.h"
#include "port_check.h"

namespace {

volatile bool g_FaultExpected;
int           g_FaultsTaken[PORT_FAULT_VECTORS];

const char* const UNEXPECTED[PORT_FAULT_VECTORS] = {"no unexpected HardFault",
                                                     "no unexpected BusFault"};

} // namespace

void PortExpectFault(void) {
  g_FaultExpected = true;
}

int PortFaultsTaken(PortFaultVector vector) {
  return g_FaultsTaken[vector];
}

extern "C" void PortFaultTaken(M4BasicFrame* frame, PortFaultVector vector) {
  if (!g_FaultExpected) {
    PortSetFp(true); // the faulting task may have had its FP off; printing needs it
    TTprintf("fault at pc %08lx\n", static_cast<unsigned long>(frame->Pc));
    TTcheck(false, UNEXPECTED[vector]);
    TTdone();
  }
  g_FaultExpected = false;
  ++g_FaultsTaken[vector];
  // A first halfword of 0b11101, 0b11110 or 0b11111 starts a 32-bit instruction.
  uint16_t first = *reinterpret_cast<const uint16_t*>(frame->Pc);
  frame->Pc += (first >> 11) >= 0x1D ? 4 : 2;
}

// Every context runs on the main stack, so SP is the faulting context's
// frame; the return from PortFaultTaken (lr = EXC_RETURN) ends the exception.
extern "C" __attribute__((naked)) void HardFault_Handler(void) {
  __asm__ volatile("mov r0, sp\n\tmovs r1, %0\n\tb PortFaultTaken" ::"i"(PORT_HARD_FAULT));
}

extern "C" __attribute__((naked)) void BusFault_Handler(void) {
  __asm__ volatile("mov r0, sp\n\tmovs r1, %0\n\tb PortFaultTaken" ::"i"(PORT_BUS_FAULT));
}
