// Web demonstration on the native kernel API, Olimex STM32-P407: demo11_p407 (BSD sockets, web files in memory) and demo13_p407 (BSD sockets, web files on the SD card).
//
// The program is the same on both boards (WebDemoRun, src/WebDemo.cpp); the
// board's own parts come with the board's sources that the build description
// (projects/webdemo.cmake) links.
#include "WebDemo.h"

int main() {
  WebDemoRun();
}
