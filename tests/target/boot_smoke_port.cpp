// Stand-in for the port in the start-up smoke test, used while the build has
// no tovrin_port: a vector table whose first entries do what the port's do
// (entry 0 the top of a main stack in the port's .osnoinit block, entry 1
// OSreset calling SystemInit and then the start-up), and fault entries that
// end the test at once instead of leaving it to the guard time-out.
#include <cstdint>

#include "TargetTest.h"
#include "system_stm32f4xx.h"

extern "C" [[noreturn]] void _start(void);
extern "C" [[noreturn]] void OSreset(void);

namespace {

constexpr int FAULT_STATUS = 3;

struct VectorTable {
  uint32_t* initialSp;
  void (*exceptions[15])(void);  // reset (1) up to SysTick (15)
};

__attribute__((section(".osnoinit"))) uint32_t g_mainStack[256];

[[noreturn]] void Fault(void) {
  TTputs("boot_smoke: processor exception");
  TTexit(FAULT_STATUS);
}

__attribute__((section(".isr_vector"), used)) const VectorTable g_vectors = {
    g_mainStack + sizeof g_mainStack / sizeof g_mainStack[0],
    {OSreset, Fault, Fault, Fault, Fault, Fault, nullptr, nullptr, nullptr,
     nullptr, Fault, Fault, nullptr, Fault, Fault},
};

}  // namespace

void OSreset(void) {
  SystemInit();
  _start();
}
