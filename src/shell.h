// The file system shell of demo 9, the same on both boards: a command line
// on the console over the FAT library on the board's SD card (drive 0).
//
// The board's main runs the start-up in this order: its own clock set-up,
// OSstart, ShellStartUp (console, tick, real-time clock), the card driver's
// interrupt table entries if it has any, OSintCtrl(1), and then
// ShellRun, which prints the banner and runs the command loop for ever in
// the start-up task. Every command runs on that task's stack (the images
// size it for the deepest, cp).
#ifndef SHELL_H
#define SHELL_H

#include <cstdint>

// Console (USART6, 115200 8N1), tick (200 a second from SystemCoreClock,
// with its handler TIMtick) and the real-time clock on the LSI
// (it waits for the LSI without a time-out; its time is left as it is).
void ShellStartUp(void);

// Banner, command list and the command loop; never returns.
[[noreturn]] void ShellRun(void);

// The ticks per second of both shell programs (perf's time base).
constexpr int SHELL_TICK_HZ = 200;

// A command handler: argc < 0 prints its description line; otherwise argc
// words with argv[0] the command word; 0 on success, 1 after an error line
// or the usage.
using ShellHandler = int (*)(int argc, char* argv[]);

struct ShellCommand {
  const char*  name;
  ShellHandler handler;
};

constexpr int SHELL_COMMANDS = 17;
extern const ShellCommand CommandLst[SHELL_COMMANDS];

// The command line's bounds: characters of a line (without its end) and
// words of a line.
constexpr int SHELL_LINE_MAX = 255;
constexpr int SHELL_ARGS_MAX = 10;

// The line clean-up of the command loop: backspaces remove themselves and
// the character before them, tabs become spaces (in place).
void CleanRead(char* line);

// Squeezes and splits the cleaned line in place into argv (at most
// SHELL_ARGS_MAX pointers); returns the word count, which may exceed what
// argv holds. *openSingle and *openDouble tell an unclosed quote of each kind.
int ShellSplit(char* line, char* argv[SHELL_ARGS_MAX], bool* openSingle, bool* openDouble);

// Formats value right-aligned in width columns (at most 20) into out, the
// way "%*llu" does: the firmware's C library prints no 64-bit numbers.
void ShellU64(char (&out)[21], uint64_t value, int width);

extern "C" {
// The console input hook of the C library: one received byte, echoed, with
// the line editing of the command line (see shell.cpp).
int __read(int handle, char* buffer, int size);
}

#endif
