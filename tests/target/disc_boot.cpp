// The STM32F4-Discovery's board support on the target: the image built for
// that board boots, prints its banner on the console (USART6 through the
// board's COM table), arms the user button's interrupt, and brings the SD
// card path up to a clean failure: QEMU has no SDIO controller (its
// registers read 0), so the driver's first command must end in its bounded
// wait and the disk layer report the drive as not initialised.
#include <cstdio>

#include "TargetTest.h"
#include "console.h"
#include "diskio.h"
#include "stm32f4_discovery.h"
#include "system_stm32f4xx.h"

extern "C" void IdleTask(int) {
  for (;;) {
  }
}

extern "C" void TIMcallBack(void) {}

int main() {
  USART_InitTypeDef settings;
  ConsoleInit(&settings);
  puts("\nTovrin on the STM32F4-Discovery");

  TTcheck(USART6->BRR != 0, "console baud rate set from the clock");
  for (int led = 0; led < LEDn; ++led) {
    STM_EVAL_LEDInit(led);
    STM_EVAL_LEDOn(led);
  }
  STM_EVAL_PBInit(BUTTON_USER, BUTTON_MODE_EXTI);
  TTcheck((EXTI->IMR & EXTI_Line0) && (EXTI->RTSR & EXTI_Line0), "user button: EXTI line 0, rising edge");
  TTcheck(NVIC->ISER[EXTI0_IRQn / 32] & (1u << (EXTI0_IRQn % 32)), "user button: interrupt 6 enabled");

  TTcheck(disk_initialize(0) == STA_NOINIT, "no SDIO controller: the drive stays uninitialised");
  TTcheck(disk_status(0) == STA_NOINIT, "disk_status agrees");
  TTcheck((SCB->AIRCR & SCB_AIRCR_PRIGROUP) == NVIC_PriorityGroup_1, "priority group 1 for the card's interrupts");
  TTcheck(NVIC->ISER[SDIO_IRQn / 32] & (1u << (SDIO_IRQn % 32)), "SDIO interrupt 49 enabled");
  TTcheck(NVIC->ISER[DMA2_Stream3_IRQn / 32] & (1u << (DMA2_Stream3_IRQn % 32)), "DMA2 stream 3 interrupt 59 enabled");
  TTdone();
}
