// What the four web demonstration programs share (WebDemo.cpp): the board's
// set-up before the kernel, the start-up task's bring-up (tick, interrupt
// table, banner, the five-second choice between the static address and
// DHCP, Ethernet, lwIP and the web server), the LED task and the kernel's
// application hooks. Compiled into each image with its switches: the board
// (STM32_P407), the kernel API (OS_CMSIS_RTOS), the front end (LWIP_SOCKET)
// and the page store (WEB_FILES_SD); each program source holds its own main
// (and TaskMain) and creates the tasks of its kernel API.
#ifndef WEB_DEMO_H
#define WEB_DEMO_H

#include <stdint.h>

#include "stm32f4xx.h"

extern USART_InitTypeDef USART_InitStructure;  // the console's settings

// Console at 115200 8N1, unbuffered standard streams, two empty lines; on
// the STM32-P407 the LCD cleared; buttons and LEDs as plain pins.
void WebDemoBoardInit(void);

// The program's title on the console (and on the STM32-P407 on LCD line 3).
void WebDemoTitle(const char* title);

// The start-up task's work up to the tasks it creates: 200 Hz tick,
// interrupt handlers, banner, NetAddr_Init, the countdown (which sets
// G_IPnetStatic), the blanking line, the LCD tidied, then ETH_BSP_Config,
// LwIP_Init and http_server_init.
void WebDemoBringUp(void);

// The whole program of a web image, the same on both boards: the board's
// set-up, the title, the kernel's start, the bring-up, the DHCP and LED
// tasks, and "The Webserver is ready" once both ready bits are in.
[[noreturn]] void WebDemoRun(void);

// The LED task's body: blinks LED_BLINK (CGI_SSI.h) every 250 ms.
#if OS_CMSIS_RTOS
void TaskLed3(void const* argument);
#else
void TaskLed3(int argument);
#endif

#endif
