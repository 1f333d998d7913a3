# Web demonstration 113 on the STM32-P407: CMSIS-RTOS, BSD sockets, web files on the SD card.
tovrin_webdemo(demo113_p407 BOARD P407 DEMO 113 CMSIS SOCKET SD)
