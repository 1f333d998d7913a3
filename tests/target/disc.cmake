# The STM32F4-Discovery's board support, console and SD card path on the
# target (BOARD DISC: 8 MHz crystal, 144 MHz; on QEMU the 16 MHz internal
# oscillator), to its banner and a bounded failure of the card's start.
tovrin_kernel(disc_boot_kernel DEFINES OS_DEMO=0)
test_image(disc_boot TIMEOUT 60 KERNEL disc_boot_kernel BOARD DISC HEAP 1024
  SOURCES
    disc_boot.cpp
    ${TOVRIN_ROOT}/src/console.cpp
    ${TOVRIN_ROOT}/src/stm_eval.cpp
    ${TOVRIN_ROOT}/src/diskio_STM32F4_DISC.cpp
    ${TOVRIN_ROOT}/STM32F4_DISC/stm32f4_discovery.cpp
    ${TOVRIN_ROOT}/STM32F4_DISC/stm32f4_discovery_sdio_sd.cpp
  INCLUDES
    ${TOVRIN_ROOT}/src
    ${TOVRIN_ROOT}/STM32F4_DISC)
target_link_libraries(disc_boot PRIVATE tovrin_fat)
if(TOVRIN_FIRMWARE)
  set_tests_properties(disc_boot PROPERTIES
    PASS_REGULAR_EXPRESSION "Tovrin on the STM32F4-Discovery.*[0-9]+ passed, 0 failed")
endif()
