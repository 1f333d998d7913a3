// Console hooks of every program: the C library's output (and the programs'
// key polling) on the console port, USART6 (COM 0 of the board module), by
// polling, without interrupts, buffers or kernel calls. main must have set
// the port up with ConsoleInit before the first output.
#ifndef CONSOLE_H
#define CONSOLE_H

#include "stm32f4xx.h"

// Sets the console port up as every program has it: 115200 baud, 8 data
// bits, 1 stop bit, no parity, receiver and transmitter, no flow control,
// through the program's settings record and STM_EVAL_COMInit for COM 0.
void ConsoleInit(USART_InitTypeDef* settings);

extern "C" {

// Sends count bytes of buf, each "\n" preceded by "\r"; returns count. The
// handle is ignored: everything goes to the console. Returns once the last
// byte is in the transmitter.
int __write(int handle, const char* buf, int count);

}

// The byte received, or 0 at once when there is none (a received NUL reads
// as 0 too). Never waits.
int GetKey(void);

#endif
