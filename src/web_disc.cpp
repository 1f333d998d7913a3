// Web demonstration on the native kernel API, STM32F4-Discovery: demo10_disc (netconn, web files in memory).
//
// The program is the same on both boards (WebDemoRun, src/WebDemo.cpp); the
// board's own parts come with the board's sources that the build description
// (projects/webdemo.cmake) links.
#include "WebDemo.h"

int main() {
  WebDemoRun();
}
