# Web demonstration 112 on the STM32F4-Discovery: CMSIS-RTOS, netconn, web files on the SD card.
tovrin_webdemo(demo112_disc BOARD DISC DEMO 112 CMSIS SD)
