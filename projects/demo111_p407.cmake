# Web demonstration 111 on the STM32-P407: CMSIS-RTOS, BSD sockets, web files in memory.
tovrin_webdemo(demo111_p407 BOARD P407 DEMO 111 CMSIS SOCKET)
