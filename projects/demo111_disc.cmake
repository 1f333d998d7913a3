# Web demonstration 111 on the STM32F4-Discovery: CMSIS-RTOS, BSD sockets, web files in memory.
tovrin_webdemo(demo111_disc BOARD DISC DEMO 111 CMSIS SOCKET)
