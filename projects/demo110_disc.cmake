# Web demonstration 110 on the STM32F4-Discovery: CMSIS-RTOS, netconn, web files in memory.
tovrin_webdemo(demo110_disc BOARD DISC DEMO 110 CMSIS)
