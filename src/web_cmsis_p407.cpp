// Web demonstration on CMSIS-RTOS, Olimex STM32-P407: demo111_p407 (BSD sockets, memory), demo112_p407 (netconn, SD card) and demo113_p407 (BSD sockets, SD card).
//
// The program is the same on both boards (WebDemoRun, src/WebDemo.cpp); the
// board's own parts come with the board's sources that the build description
// (projects/webdemo.cmake) links.
#include "WebDemo.h"

int main() {
  WebDemoRun();
}
