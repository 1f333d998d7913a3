# Web demonstration 10 on the STM32F4-Discovery: the native kernel API, netconn, web files in memory.
tovrin_webdemo(demo10_disc BOARD DISC DEMO 10)
