# Web demonstration 112 on the STM32-P407: CMSIS-RTOS, netconn, web files on the SD card.
tovrin_webdemo(demo112_p407 BOARD P407 DEMO 112 CMSIS SD)
