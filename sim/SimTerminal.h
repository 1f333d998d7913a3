// The terminal of the simulated console. Apart from the board's sources
// because the terminal interface's macros (CR1, CR2, ...) collide with
// register names.
#ifndef SIM_TERMINAL_H
#define SIM_TERMINAL_H

// If standard input is a terminal: raw, unechoed input with Enter as "\r"
// and output passed through unchanged, like a serial terminal; Ctrl-C still
// ends the program. The terminal's settings come back at exit and on the
// ending signals.
void SimTerminalRaw();

#endif
