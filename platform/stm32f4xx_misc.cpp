// The peripheral library's interrupt grouping (guide in stm32f4xx_lib.h).
#include "stm32f4xx_lib.h"

void NVIC_PriorityGroupConfig(uint32_t group) {
  SCB->AIRCR = SCB_AIRCR_VECTKEY | (group & SCB_AIRCR_PRIGROUP);
}
