# The STM32-P407's storage layers under QEMU (label target): SPI3, the card
# driver and the disk layer with an empty slot, and the native hooks.
tovrin_kernel(storage_kernel DEFINES OS_DEMO=9)
test_image(storage_p407 TIMEOUT 60 KERNEL storage_kernel HEAP 24576
  SOURCES
    storage_p407.cpp
    ${TOVRIN_ROOT}/STM32_P407/stm32_p407_sd_ll_spi.cpp
    ${TOVRIN_ROOT}/STM32_P407/stm32_p407_sd_spi_mode.cpp
    ${TOVRIN_ROOT}/src/diskio_STM32_P407.cpp
    ${TOVRIN_ROOT}/src/fattime.cpp
    ${TOVRIN_ROOT}/kernel/Tovrin_FatFS_syscall.cpp
  INCLUDES
    ${TOVRIN_ROOT}/STM32_P407)
target_link_libraries(storage_p407 PRIVATE tovrin_fat)

# The CMSIS-RTOS hooks, compiled for the target (configuration A).
tovrin_kernel(storage_cmsis_kernel DEFINES OS_CMSIS_RTOS OS_DEMO=112)
add_library(storage_cmsis_hooks OBJECT ${TOVRIN_ROOT}/kernel/CMSIS_FatFS_syscall.cpp)
target_link_libraries(storage_cmsis_hooks PRIVATE storage_cmsis_kernel tovrin_fat)
