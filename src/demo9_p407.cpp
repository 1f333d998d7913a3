// Demo 9 on the STM32-P407: the file system shell (shell.h) on the SD card
// in SPI mode (the board's card driver and disk I/O layer).
#include "Tovrin.h"
#include "TovrinPort.h"
#include "shell.h"
#include "system_stm32f4xx.h"

int main() {
  // The reset code set the clocks up already; this puts them back as
  // SystemInit leaves them, whatever ran before.
  SystemInit();
  OSstart();
  ShellStartUp();
  OSintCtrl(1);
  ShellRun();
}
