# Web demonstration 13 on the STM32-P407: the native kernel API, BSD sockets, web files on the SD card.
tovrin_webdemo(demo13_p407 BOARD P407 DEMO 13 SOCKET SD)
