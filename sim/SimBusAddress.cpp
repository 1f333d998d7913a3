// Bus addresses of host memory (guide in SimBusAddress.h).
#include "SimBusAddress.h"

#include <mutex>

#include "SimCommon.h"

namespace {

constexpr unsigned  WINDOW_SHIFT = 16;
constexpr uintptr_t WINDOW_SIZE  = uintptr_t(1) << WINDOW_SHIFT;

std::mutex g_Lock;
uintptr_t  g_Window[SIM_BUS_WINDOWS];  // host window of each bus window
int        g_Used;                     // bus windows handed out, from 0

// Whether the span from bus window at maps the host windows from window on.
bool SpanAt(int at, uintptr_t window) {
  for (int i = 0; i < SIM_BUS_SPAN; ++i) {
    if (g_Window[at + i] != window + uintptr_t(i) * WINDOW_SIZE) return false;
  }
  return true;
}

}  // namespace

uint32_t SIMbusAddress(const void* p) {
  uintptr_t host = reinterpret_cast<uintptr_t>(p);
  uintptr_t window = host & ~(WINDOW_SIZE - 1);
  uint32_t offset = uint32_t(host - window);
  std::lock_guard<std::mutex> lock(g_Lock);
  int at = 0;
  while (at + SIM_BUS_SPAN <= g_Used && !SpanAt(at, window)) ++at;
  if (at + SIM_BUS_SPAN > g_Used) {
    if (g_Used + SIM_BUS_SPAN > SIM_BUS_WINDOWS) SimFatal("Tovrin bus simulation: ", "no bus addresses left for DMA");
    at = g_Used;
    for (int i = 0; i < SIM_BUS_SPAN; ++i) g_Window[at + i] = window + uintptr_t(i) * WINDOW_SIZE;
    g_Used += SIM_BUS_SPAN;
  }
  return SIM_BUS_BASE + (uint32_t(at) << WINDOW_SHIFT) + offset;
}

void* SIMbusMemory(uint32_t address, size_t length) {
  if (address < SIM_BUS_BASE) return nullptr;
  uint32_t rel = address - SIM_BUS_BASE;
  size_t first = rel >> WINDOW_SHIFT;
  size_t last = (size_t(rel) + (length == 0 ? 0 : length - 1)) >> WINDOW_SHIFT;
  std::lock_guard<std::mutex> lock(g_Lock);
  if (last >= size_t(g_Used)) return nullptr;
  for (size_t w = first; w < last; ++w) {
    if (g_Window[w + 1] != g_Window[w] + WINDOW_SIZE) return nullptr;
  }
  return reinterpret_cast<void*>(g_Window[first] + (rel & (WINDOW_SIZE - 1)));
}
