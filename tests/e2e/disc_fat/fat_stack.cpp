// A FAT volume through the whole storage stack of the STM32F4-Discovery on
// the simulated board: the FAT library, its native hooks on the kernel, the
// board's disk I/O layer, the SDIO card driver with its DMA and interrupts,
// and the simulated card over the image named by TOVRIN_SIM_SDCARD (made by
// mkfs.fat and filled by mtools; fat_stack.py runs this program and checks
// the image with fsck.fat and mtools afterwards).
//
// It runs as the start-up task of the shell's kernel configuration, in
// virtual time with the tick of the Discovery programs. The real-time clock
// is set up as the shell does it and set to 15 March 2014, 10:20:31, which
// the new entries must carry. Every step prints
// one line "<step> <result>"; the program ends with status 0 only when every
// step went as expected.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Tovrin.h"
#include "TovrinPort.h"
#include "console.h"
#include "ff.h"
#include "rtc_clock.h"
#include "stm32f4_discovery_sdio_sd.h"
#include "stm32f4xx.h"
#include "system_stm32f4xx.h"

namespace {

constexpr UINT BIG_BYTES = 70000;  // many sectors and clusters, odd tail
uint8_t g_Big[BIG_BYTES];
uint8_t g_Back[BIG_BYTES + 1];     // read back one byte off a word boundary
FATFS   g_Fs;
int     g_Failed;

uint8_t PatternByte(UINT i) {
  return uint8_t(i * 31 + 7);
}

void Step(const char* what, bool ok, FRESULT res) {
  printf("%s %s (%d)\n", what, ok ? "ok" : "FAILED", int(res));
  g_Failed += ok ? 0 : 1;
}

void Expect(const char* what, FRESULT res) {
  Step(what, res == FR_OK, res);
}

void ReadGreeting() {
  FIL f;
  char text[64] = "";
  UINT n = 0;
  FRESULT res = f_open(&f, "HELLO.TXT", FA_READ);
  if (res == FR_OK) res = f_read(&f, text, sizeof text - 1, &n);
  if (res == FR_OK) res = f_close(&f);
  text[n] = '\0';
  Step("read HELLO.TXT", res == FR_OK && strcmp(text, "Hello from mtools\n") == 0, res);
}

void WriteAndReadBack() {
  for (UINT i = 0; i < BIG_BYTES; ++i) g_Big[i] = PatternByte(i);
  FIL f;
  UINT n = 0;
  Expect("mkdir LOGS", f_mkdir("LOGS"));
  FRESULT res = f_open(&f, "LOGS/BIG.BIN", FA_WRITE | FA_CREATE_ALWAYS);
  if (res == FR_OK) res = f_write(&f, g_Big, BIG_BYTES, &n);
  if (res == FR_OK) res = f_close(&f);
  Step("write LOGS/BIG.BIN", res == FR_OK && n == BIG_BYTES, res);

  res = f_open(&f, "Long file name.txt", FA_WRITE | FA_CREATE_NEW);
  const char line[] = "written through SDIO\n";
  if (res == FR_OK) res = f_write(&f, line, sizeof line - 1, &n);
  if (res == FR_OK) res = f_close(&f);
  Expect("write Long file name.txt", res);

  res = f_open(&f, "/LOGS/BIG.BIN", FA_READ);
  if (res == FR_OK) res = f_read(&f, g_Back + 1, BIG_BYTES, &n);
  if (res == FR_OK) res = f_close(&f);
  Step("read back LOGS/BIG.BIN", res == FR_OK && n == BIG_BYTES && memcmp(g_Back + 1, g_Big, BIG_BYTES) == 0, res);
}

void StartClock() {
  const RTC_TimeTypeDef time = {10, 20, 31, RTC_H12_AM};
  const RTC_DateTypeDef date = {6, 3, 15, 14};
  bool ok = RtcStart() == SUCCESS && RTC_SetTime(RTC_Format_BIN, &time) == SUCCESS &&
            RTC_SetDate(RTC_Format_BIN, &date) == SUCCESS;
  Step("clock", ok, FR_OK);
}

}  // namespace

extern "C" void IdleTask(int) {
  for (;;) Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, -1);
}

extern "C" void TIMcallBack(void) {}

int main() {
  OSstart();
  USART_InitTypeDef console;
  ConsoleInit(&console);
  SysTick->LOAD = SystemCoreClock / 200 - 1;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
  G_OSisrTbl[0] = TIMtick;
  G_OSisrTbl[SDIO_IRQn + 1] = SD_ProcessIRQSrc;
  G_OSisrTbl[DMA2_Stream3_IRQn + 1] = SD_ProcessDMAIRQ;
  OSintCtrl(1);

  StartClock();
  Expect("mount", f_mount(&g_Fs, "0:", 1));
  ReadGreeting();
  WriteAndReadBack();
  DWORD freeClusters = 0;
  FATFS* fs;
  Expect("getfree", f_getfree("0:", &freeClusters, &fs));
  Expect("unmount", f_mount(nullptr, "0:", 0));
  printf("ticks %u\n", unsigned(G_OStimCnt));
  printf("%s\n", g_Failed == 0 ? "done" : "FAILED");
  exit(g_Failed == 0 ? 0 : 1);
}
