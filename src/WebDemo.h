// The program of the four web demonstration sources (WebDemo.cpp): the
// board's set-up before the kernel, the start-up task's bring-up (tick,
// interrupt table, banner, the five-second choice between the static
// address and DHCP, Ethernet, lwIP and the web server), the DHCP and LED
// tasks and the kernel's application hooks. Compiled into each image with
// its switches: the board (STM32_P407), the kernel API (OS_CMSIS_RTOS), the
// front end (LWIP_SOCKET) and the page store (WEB_FILES_SD); each program
// source's main only calls WebDemoRun.
#ifndef WEB_DEMO_H
#define WEB_DEMO_H

// The whole program of a web image, the same on both boards: the board's
// set-up, the title, the kernel's start, the bring-up, the DHCP and LED
// tasks, and "The Webserver is ready" once both ready bits are in.
[[noreturn]] void WebDemoRun(void);

#endif
