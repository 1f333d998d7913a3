// Console hooks of every program (guide in console.h).
//
// Standard output is unbuffered: every byte printf makes goes to __write
// before printf returns. A status line that ends in "\r" alone must be seen
// at once, and the C library's line buffering would hold it back.
#include "console.h"

#include <cstdio>
#include <cwchar>

#include "board.h"
#include "stm32f4xx.h"

namespace {

void SendByte(char byte) {
  while (USART_GetFlagStatus(USART6, USART_FLAG_TXE) == RESET) {
  }
  USART_SendData(USART6, static_cast<uint8_t>(byte));
}

// The target's C library sets its streams up at their first use and until
// then stdout names a read-only stand-in that setvbuf must not touch; the
// first use here (byte orientation, the default) sets them up.
struct UnbufferedStdout {
  UnbufferedStdout() {
    fwide(stdout, -1);
    setvbuf(stdout, nullptr, _IONBF, 0);
  }
} g_UnbufferedStdout;

}  // namespace

extern "C" int __write(int, const char* buf, int count) {
  for (int i = 0; i < count; ++i) {
    if (buf[i] == '\n') {
      SendByte('\r');
    }
    SendByte(buf[i]);
  }
  return count;
}

int GetKey(void) {
  if ((USART6->SR & USART_SR_RXNE) == 0) {
    return 0;
  }
  return USART_ReceiveData(USART6) & 0xFF;
}

void ConsoleInit(USART_InitTypeDef* settings) {
  settings->USART_BaudRate            = 115200;
  settings->USART_WordLength          = USART_WordLength_8b;
  settings->USART_StopBits            = USART_StopBits_1;
  settings->USART_Parity              = USART_Parity_No;
  settings->USART_Mode                = USART_Mode_Rx | USART_Mode_Tx;
  settings->USART_HardwareFlowControl = USART_HardwareFlowControl_None;
  STM_EVAL_COMInit(COM1, settings);
}
