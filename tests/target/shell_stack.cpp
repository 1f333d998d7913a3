// The shell's stack on the target: every command that works on files runs
// on the start-up task's stack (the main stack), over a RAM disk instead of
// the card, and the stack painted before each command shows how deep it
// went (fmt aside: the RAM disk is too small for a partition table and a
// volume). The deepest command with an interrupt frame and the switch frame
// must fit the main stack the demo 9 images have, which this image has too,
// with room for the card driver beneath the disk layer. cp holds two file
// objects, but this file library keeps no sector buffer in them: ls, with
// its 256-byte long name and the widest format, goes deeper. Also: the 64-bit figures of du, formatted on the
// target.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "TargetTest.h"
#include "Tovrin.h"
#include "TovrinPort.h"
#include "console.h"
#include "diskio.h"
#include "ff.h"
#include "shell.h"
#include "stm32f4xx.h"
#include "system_stm32f4xx.h"

extern "C" uint8_t __stack_base[], __initial_sp[];

namespace {

constexpr DWORD   SECTORS = 128;  // 64 KiB: a FAT12 volume without a partition table
constexpr uint8_t PAINT   = 0xA5;
constexpr int     FRAMES  = 104 + 112;  // extended interrupt frame, the port's switch frame
constexpr int     CARD_DRIVER = 512;    // room for a card driver below disk_read and disk_write
BYTE              g_Disk[SECTORS][512];

// Paints the main stack from its bottom to a little below the caller.
__attribute__((noinline)) void Paint(void) {
  uint8_t* sp = static_cast<uint8_t*>(__builtin_frame_address(0));
  memset(__stack_base, PAINT, size_t(sp - 64 - __stack_base));
}

int Depth(void) {
  const uint8_t* p = __stack_base;
  while (p < __initial_sp && *p == PAINT) ++p;
  return int(__initial_sp - p);
}

// Runs one command line as the command loop does; returns its stack depth.
int Run(const char* line, int expect) {
  static char text[SHELL_LINE_MAX + 1];
  strcpy(text, line);
  char* argv[SHELL_ARGS_MAX];
  bool  single = false;
  bool  dbl    = false;
  int   argc   = ShellSplit(text, argv, &single, &dbl);
  int   result = -1;
  Paint();
  for (const ShellCommand& command : CommandLst) {
    if (strcmp(argv[0], command.name) == 0) result = command.handler(argc, argv);
  }
  int depth = Depth();
  TTprintf("%-20s result %d, stack %d bytes", line, result, depth);
  TTcheck(result == expect, line);
  return depth;
}

void MakeFile(const char* name, UINT size) {
  static BYTE block[1000];
  FIL  file;
  UINT put = 0;
  bool ok  = f_open(&file, name, FA_WRITE | FA_CREATE_ALWAYS) == FR_OK;
  for (UINT done = 0; ok && done < size; done += put) {
    memset(block, int(done), sizeof block);
    ok = f_write(&file, block, size - done < sizeof block ? size - done : sizeof block, &put) == FR_OK;
  }
  ok = f_close(&file) == FR_OK && ok;
  TTcheck(ok, "test file written");
}

void CheckU64(uint64_t value, int width, const char* want) {
  char text[21];
  ShellU64(text, value, width);
  TTcheck(strcmp(text, want) == 0, want);
}

}  // namespace

extern "C" {

DSTATUS disk_initialize(BYTE pdrv) {
  return pdrv == 0 ? 0 : STA_NOINIT;
}

DSTATUS disk_status(BYTE pdrv) {
  return disk_initialize(pdrv);
}

DRESULT disk_read(BYTE, BYTE* buff, DWORD sector, UINT count) {
  if (sector + count > SECTORS) return RES_PARERR;
  memcpy(buff, g_Disk[sector], count * 512);
  return RES_OK;
}

DRESULT disk_write(BYTE, const BYTE* buff, DWORD sector, UINT count) {
  if (sector + count > SECTORS) return RES_PARERR;
  memcpy(g_Disk[sector], buff, count * 512);
  return RES_OK;
}

DRESULT disk_ioctl(BYTE, BYTE cmd, void* buff) {
  switch (cmd) {
    case GET_SECTOR_COUNT: *static_cast<DWORD*>(buff) = SECTORS; return RES_OK;
    case GET_SECTOR_SIZE: *static_cast<WORD*>(buff) = 512; return RES_OK;
    case GET_BLOCK_SIZE: *static_cast<DWORD*>(buff) = 1; return RES_OK;
    default: return cmd == CTRL_SYNC ? RES_OK : RES_PARERR;
  }
}

DWORD get_fattime(void) {
  return (34u << 25) | (3u << 21) | (15u << 16);
}

}  // extern "C"

int main() {
  OSstart();
  USART_InitTypeDef console;
  ConsoleInit(&console);
  SysTick->LOAD = SystemCoreClock / SHELL_TICK_HZ - 1;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
  G_OSisrTbl[0] = TIMtick;
  OSintCtrl(1);
  setvbuf(stdout, nullptr, _IONBF, 0);

  int stack = int(__initial_sp - __stack_base);
  Run("mnt 0", 1);  // a blank disk: registered, but no volume yet
  // fmt puts a partition table first, for which this disk is too small.
  TTcheck(f_mkfs("0:", 1, 0) == FR_OK, "formatted");
  Run("mnt 0", 0);
  MakeFile("Source file.txt", 9000);
  Run("mkdir 'Long directory name'", 0);
  int cp = Run("cp 'Source file.txt' 'Long directory name/Copy of the source.txt'", 0);
  int deepest = cp;
  for (const char* line : {"ls", "cd 'Long directory name'", "ls", "pwd", "cat <../x", "du",
                           "mv 'Copy of the source.txt' '../Moved back.txt'", "cd ..",
                           "rm 'Moved back.txt'", "chmod -w 'Source file.txt'", "perf 6000 1000"}) {
    int expect = strcmp(line, "cat <../x") == 0 ? 1 : 0;
    int depth  = Run(line, expect);
    deepest    = depth > deepest ? depth : deepest;
  }
  TTprintf("main stack %d bytes, deepest command %d, cp %d, frames %d", stack, deepest, cp, FRAMES);
  TTcheck(deepest + FRAMES + CARD_DRIVER <= stack, "the deepest command, the frames and the card driver fit");

  CheckU64(0, 12, "           0");
  CheckU64(4294967296ull, 12, "  4294967296");
  CheckU64(63864569856ull, 12, " 63864569856");
  CheckU64(18446744073709551615ull, 12, "18446744073709551615");
  TTdone();
}
