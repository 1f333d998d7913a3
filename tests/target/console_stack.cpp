// Stack use of console printing in a task, measured on the target.
//
// A task with the programs' 1024-byte stack prints through the C library
// (unbuffered stdout, __write of the console hooks) the longest formats the
// demos print from tasks: demo 0's status line at its widest and demo 3's
// cursor moves and settings listing. The kernel fills the stack at creation;
// the high-water mark of that fill (TSKstkChk) is the stack the printing
// took. With room left for an extended interrupt frame (104 bytes, the
// processor's, with floating-point state) and the switch frame the port
// saves (112 bytes), it must fit the stack.
#include <cstdio>

#include "TargetTest.h"
#include "Tovrin.h"
#include "console.h"
#include "stm32_p407.h"

namespace {

constexpr int STACK       = 1024;
constexpr int FRAMES      = 104 + 112;
SemaDescr*    g_Done;

void Printer(int) {
  printf("%c  Current rate %d%s  %s\r", '|', 10, "", "[*]  [*]  [*]");
  printf("\033[%d;%dH%s\033[%d;%dH", 11, 7, "00:00:00   ", 15, 62 + 15);
  printf("%s  -->  RR %3d  |  SP %1d  |  SR %3d  |  SW %3d  |  P %d      \n", "STRVB", 2147483647, 9,
         2147483647, 2147483647, 9);
  puts("\n       or + - on serial port\n\n");
  Tovrin(OPER_SEM_POST, g_Done, 0);
  for (;;) Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, -1);
}

}  // namespace

extern "C" void IdleTask(int) {
  for (;;) Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, -1);
}

extern "C" void TIMcallBack(void) {}

int main() {
  OSstart();
  USART_InitTypeDef console = {115200, USART_WordLength_8b, USART_StopBits_1, USART_Parity_No,
                               USART_Mode_Rx | USART_Mode_Tx, USART_HardwareFlowControl_None};
  STM_EVAL_COMInit(COM1, &console);
  g_Done = SEM__open("done", 0);
  TaskDescr* printer = TSKcreate("printer", 1, STACK, Printer, 1);
  Tovrin(OPER_SEM_WAIT, g_Done, -1);

  int used = TSKstkChk(printer, 0);
  TTprintf("stack used by printing: %d of %d bytes", used, STACK);
  TTcheck(used > 0, "the fill shows the printing");
  TTcheck(used + FRAMES <= STACK, "printing, an interrupt frame and a switch frame fit the task stack");
  TTdone();
}
