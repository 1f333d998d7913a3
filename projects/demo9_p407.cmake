# Demo 9 on the STM32-P407: the file system shell on the SD card in SPI
# mode.
include(${TOVRIN_ROOT}/projects/demo9_sizes.cmake)
set(DEMO9_SOURCES
  ${TOVRIN_ROOT}/src/shell.cpp
  ${TOVRIN_ROOT}/src/console.cpp
  ${TOVRIN_ROOT}/src/stm_eval.cpp
  ${TOVRIN_ROOT}/src/fattime.cpp
  ${TOVRIN_ROOT}/src/rtc_clock.cpp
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

# End to end on the host (virtual time, a pty, card images checked with
# mtools and fsck.fat): see the script for the cases.
foreach(case startup line files volume removal perf)
  tovrin_e2e_test(demo9_p407.${case}
    COMMAND /usr/bin/python3 "${TOVRIN_ROOT}/tests/e2e/demo9/shell_host.py" "$<TARGET_FILE:demo9_p407>" ${case})
endforeach()

# The firmware under QEMU: up to its wait for the low-speed oscillator.
if(TOVRIN_FIRMWARE)
  add_test(NAME demo9_p407.qemu
    COMMAND /usr/bin/python3 "${TOVRIN_ROOT}/tests/e2e/demo9/shell_qemu.py"
            "${TOVRIN_ROOT}/tools/qemu-run" "$<TARGET_FILE:demo9_p407>")
  set_tests_properties(demo9_p407.qemu PROPERTIES LABELS target TIMEOUT 90)
endif()
