# Web demonstration 11 on the STM32-P407: the native kernel API, BSD sockets, web files in memory.
tovrin_webdemo(demo11_p407 BOARD P407 DEMO 11 SOCKET)
