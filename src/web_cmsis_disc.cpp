// Web demonstration on CMSIS-RTOS, STM32F4-Discovery: demo110_disc (netconn, memory), demo111_disc (BSD sockets, memory) and demo112_disc (netconn, SD card).
//
// The program is the same on both boards (WebDemoRun, src/WebDemo.cpp); the
// board's own parts come with the board's sources that the build description
// (projects/webdemo.cmake) links.
#include "WebDemo.h"

int main() {
  WebDemoRun();
}
