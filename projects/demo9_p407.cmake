# Demo 9 on the STM32-P407: the file system shell on the SD card in SPI
# mode.
include(${TOVRIN_ROOT}/projects/demo9_sizes.cmake)
set(DEMO9_SOURCES
  ${TOVRIN_ROOT}/src/shell.cpp
  ${TOVRIN_ROOT}/src/console.cpp
  ${TOVRIN_ROOT}/src/stm_eval.cpp
  ${TOVRIN_ROOT}/kernel/Tovrin_FatFS_syscall.cpp)

tovrin_kernel(demo9_kernel DEFINES OS_DEMO=9)
tovrin_image(demo9_p407 KERNEL demo9_kernel BOARD P407 HEAP ${DEMO9_HEAP} MAIN_STACK ${DEMO9_MAIN_STACK}
  SOURCES
    ${TOVRIN_ROOT}/src/demo9_p407.cpp
    ${TOVRIN_ROOT}/src/diskio_STM32_P407.cpp
    ${TOVRIN_ROOT}/STM32_P407/stm32_p407.cpp
    ${TOVRIN_ROOT}/STM32_P407/stm32_p407_sd_ll_spi.cpp
    ${TOVRIN_ROOT}/STM32_P407/stm32_p407_sd_spi_mode.cpp
    ${DEMO9_SOURCES})
target_link_libraries(demo9_p407 PRIVATE tovrin_fat)
if(NOT TOVRIN_FIRMWARE)
  target_sources(demo9_p407 PRIVATE ${TOVRIN_ROOT}/sim/SimCardArgs.cpp)
endif()
