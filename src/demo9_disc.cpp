// Demo 9 on the STM32F4-Discovery: the file system shell (shell.h) on the SD
// card behind the SDIO interface, with the card driver's two interrupts.
#include "Tovrin.h"
#include "TovrinPort.h"
#include "shell.h"
#include "stm32f4_discovery_sdio_sd.h"
#include "stm32f4xx.h"

int main() {
  OSstart();
  ShellStartUp();
  G_OSisrTbl[SDIO_IRQn + 1]         = SD_ProcessIRQSrc;
  G_OSisrTbl[DMA2_Stream3_IRQn + 1] = SD_ProcessDMAIRQ;
  OSintCtrl(1);
  ShellRun();
}
