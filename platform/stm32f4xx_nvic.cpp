// The interrupt priority grouping of the peripheral library.
#include "stm32f4xx_lib.h"

void NVIC_PriorityGroupConfig(uint32_t group) {
  SCB->AIRCR = SCB_AIRCR_VECTKEY | (group & SCB_AIRCR_PRIGROUP);
}
