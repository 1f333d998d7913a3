// The terminal of the simulated console. Apart from the board's sources
// because the terminal interface's macros (CR1, CR2, ...) collide with
// register names.
#ifndef SIM_TERMINAL_H
#define SIM_TERMINAL_H

// If standard input is a terminal: raw, unechoed input with Enter as "\r"
// and output passed through unchanged, like a serial terminal; the keys that
// end, quit or stop a program (Ctrl-C, Ctrl-Backslash, Ctrl-Z) still act.
// The terminal's settings come back on every way out (exit, the fatal stops,
// an ending signal or a crash) and while the program is stopped; they are
// made raw again when it continues in the foreground.
void SimTerminalRaw();

// The terminal's settings as they were before SimTerminalRaw, if it changed
// them. Safe in a signal handler; for exits that skip atexit (_exit).
void SimTerminalRestore();

#endif
