# Demo 9 on the STM32F4-Discovery: the file system shell on the SD card
# behind the SDIO interface (sizes as demo9_p407.cmake sets them).
tovrin_image(demo9_disc KERNEL demo9_kernel BOARD DISC HEAP ${DEMO9_HEAP} MAIN_STACK ${DEMO9_MAIN_STACK}
  SOURCES
    ${TOVRIN_ROOT}/src/demo9_disc.cpp
    ${TOVRIN_ROOT}/src/diskio_STM32F4_DISC.cpp
    ${TOVRIN_ROOT}/src/fattime.cpp
    ${TOVRIN_ROOT}/STM32F4_DISC/stm32f4_discovery.cpp
    ${TOVRIN_ROOT}/STM32F4_DISC/stm32f4_discovery_sdio_sd.cpp
    ${DEMO9_SOURCES})
target_link_libraries(demo9_disc PRIVATE tovrin_fat)
if(NOT TOVRIN_FIRMWARE)
  target_sources(demo9_disc PRIVATE ${TOVRIN_ROOT}/sim/SimCardArgs.cpp)
endif()
