// Replays the LCD traffic of a firmware image run under QEMU into the
// simulated LCD controller and writes its picture as a PNG file.
//
//   lcd_replay QEMU-LOG OUT.png
//
// QEMU models no GPIO: with -d unimp it logs every access to the ports, a
// write as
//   GPIOA: unimplemented device write (size 2, offset 0x018, value 0x00000020)
// The link's pins change only through the set/reset halves (offset 0x18
// drives pins high, 0x1A low), so those writes to ports A (clock PA5), C
// (data PC3) and D (chip select PD6, reset PD3), made again in their order
// on the simulated ports, drive the controller model as the firmware drove
// the pins. Reads of PB4 gave 0 there, so the firmware took the Epson path:
// the model is an Epson, which leaves PB4 alone. Other writes (the ports'
// set-up, which QEMU's reads of 0 distort) are not replayed: the driver's
// own set-up puts the pins in place first.
#include <cstdio>
#include <cstring>

#include "SimBoard.h"
#include "Tovrin.h"
#include "glcd_ll_st.h"
#include "stm32f4xx.h"

namespace {

GPIO_TypeDef* PortNamed(char letter) {
  switch (letter) {
  case 'A': return GPIOA;
  case 'C': return GPIOC;
  case 'D': return GPIOD;
  default: return nullptr;
  }
}

}  // namespace

extern "C" void IdleTask(int) {}
extern "C" void TIMcallBack(void) {}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: lcd_replay QEMU-LOG OUT.png\n");
    return 2;
  }
  FILE* log = fopen(argv[1], "r");
  if (log == nullptr) {
    perror(argv[1]);
    return 2;
  }
  SIMlcdController(SIM_LCD_EPSON);
  GLCD_SPI_Init(1000000, 9);
  GLCD_LLInit();

  char line[160];
  unsigned long writes = 0;
  while (fgets(line, sizeof line, log) != nullptr) {
    char letter;
    unsigned size, offset, value;
    if (sscanf(line, "GPIO%c: unimplemented device write (size %u, offset 0x%x, value 0x%x)", &letter, &size,
               &offset, &value) != 4)
      continue;
    GPIO_TypeDef* port = PortNamed(letter);
    if (port == nullptr || size != 2) continue;
    if (offset == offsetof(GPIO_TypeDef, BSRRL)) {
      port->BSRRL = uint16_t(value);
    } else if (offset == offsetof(GPIO_TypeDef, BSRRH)) {
      port->BSRRH = uint16_t(value);
    } else {
      continue;
    }
    ++writes;
  }
  fclose(log);
  SimLcdLinkLog link = SIMlcdLink(nullptr, 0);
  printf("lcd_replay: %lu pin writes, %llu words\n", writes, static_cast<unsigned long long>(link.Words));
  return SIMlcdSave(argv[2]) ? 0 : 1;
}
