// The terminal of the simulated console. Apart from the board's sources
// because the terminal interface's macros (CR1, CR2, ...) collide with
// register names.
#ifndef SIM_TERMINAL_H
#define SIM_TERMINAL_H

// If standard input is a terminal: raw, unechoed input with Enter as "\r"
// and output passed through unchanged, like a serial terminal; the keys that
// end, quit or stop a program (Ctrl-C, Ctrl-Backslash, Ctrl-Z) still act.
// The terminal's erase key (Backspace, which sends DEL on Linux terminals)
// is for the console to pass on as 0x08 (SimTerminalErase), as a serial
// terminal set to send ^H for Backspace does.
// The terminal's settings come back on every way out (exit, the fatal stops,
// an ending signal or a crash) and while the program is stopped; they are
// made raw again when it continues in the foreground.
void SimTerminalRaw();

// The erase character of the terminal that SimTerminalRaw made raw (its
// VERASE), -1 when it made none raw or the terminal has none.
int SimTerminalErase();

// The terminal's settings as they were before SimTerminalRaw, if it changed
// them. Safe in a signal handler; for exits that skip atexit (_exit).
void SimTerminalRestore();

#endif
