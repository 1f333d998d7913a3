// The STM32-P407's storage layers on the target's own peripherals under
// QEMU, which models SPI3 (a byte written comes back as 0, no card behind
// it) but not the GPIO ports: card detect reads low, so the slot is empty.
// The byte exchange must complete on the real peripheral, an empty slot
// must give "not ready" at every layer without any card traffic, and the
// native hooks must lock the volume and lend the work buffer.
#include "TargetTest.h"
#include "Tovrin.h"
#include "diskio.h"
#include "ff.h"
#include "stm32_p407_sd_ll_spi.h"
#include "stm32_p407_sd_spi_mode.h"
#include "system_stm32f4xx.h"

extern "C" void IdleTask(int) {
  for (;;) Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, -1);
}

extern "C" void TIMcallBack(void) {}

int main() {
  OSstart();

  SdInit();
  TTcheck(SdTranserByte(0xFF) == 0x00, "a byte exchange completes on SPI3");
  uint32_t pclk1 = SystemCoreClock;  // no crystal under QEMU: 16 MHz, APB1 undivided
  TTcheck(SdSetClockFreq(200000) == pclk1 / 128, "the fastest clock below 200 kHz");
  TTcheck(SdSetClockFreq(0) == 0xFFFFFFFFu, "no divider for a rate of 0");

  TTcheck(disk_initialize(0) == STA_NOINIT, "an empty slot does not initialise");
  TTcheck(disk_status(0) == STA_NOINIT, "nor is it ready afterwards");
  BYTE sector[512];
  TTcheck(disk_read(0, sector, 0, 1) == RES_PARERR, "reads are refused");
  TTcheck(SdGetDiskCtrlBkl()->Status == SD_NO_CARD, "the driver says: no card");
  TTcheck(SdDiskIO(sector, 0, 1, SD_OP_READ) == SD_NO_CARD, "and refuses transfers with it");

  _SYNC_t lock = nullptr;
  TTcheck(ff_cre_syncobj(0, &lock) == 1 && lock != nullptr, "the volume's mutex is made");
  TTcheck(ff_req_grant(lock) == 1, "and taken");
  TTcheck(ff_del_syncobj(lock) == 0, "a held volume may not change hands");
  ff_rel_grant(lock);
  TTcheck(ff_del_syncobj(lock) == 1, "a free one may");
  void* buffer = ff_memalloc(_LFN_BUF_SIZE);
  TTcheck(buffer != nullptr, "the work buffer comes from the heap");
  ff_memfree(buffer);
  TTdone();
}
