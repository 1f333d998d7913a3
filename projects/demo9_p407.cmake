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

# tovrin_demo9(<name> BOARD P407|DISC SOURCES <the board's sources>)
#
# One demo 9 image: the shell over the board's main, card driver and disk
# I/O layer (on the host over the card image named on its command line);
# and the firmware's test under QEMU, up to its wait for the low-speed
# oscillator.
function(tovrin_demo9 name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BOARD" "SOURCES")
  tovrin_image(${name} KERNEL demo9_kernel BOARD ${arg_BOARD} HEAP ${DEMO9_HEAP} MAIN_STACK ${DEMO9_MAIN_STACK}
    SOURCES ${arg_SOURCES} ${DEMO9_SOURCES})
  target_link_libraries(${name} PRIVATE tovrin_fat)
  if(NOT TOVRIN_FIRMWARE)
    target_sources(${name} PRIVATE ${TOVRIN_ROOT}/sim/SimCardArgs.cpp)
  else()
    add_test(NAME ${name}.qemu
      COMMAND /usr/bin/python3 "${TOVRIN_ROOT}/tests/e2e/demo9/shell_qemu.py"
              "${TOVRIN_ROOT}/tools/qemu-run" "$<TARGET_FILE:${name}>")
    set_tests_properties(${name}.qemu PROPERTIES LABELS target TIMEOUT 90)
  endif()
endfunction()

tovrin_demo9(demo9_p407 BOARD P407
  SOURCES
    ${TOVRIN_ROOT}/src/demo9_p407.cpp
    ${TOVRIN_ROOT}/src/diskio_STM32_P407.cpp
    ${TOVRIN_ROOT}/STM32_P407/stm32_p407.cpp
    ${TOVRIN_ROOT}/STM32_P407/stm32_p407_sd_ll_spi.cpp
    ${TOVRIN_ROOT}/STM32_P407/stm32_p407_sd_spi_mode.cpp)

# End to end on the host (virtual time, a pty, card images checked with
# mtools and fsck.fat): see the script for the cases.
foreach(case startup line files volume removal perf terminal)
  tovrin_e2e_test(demo9_p407.${case}
    COMMAND /usr/bin/python3 "${TOVRIN_ROOT}/tests/e2e/demo9/shell_host.py" "$<TARGET_FILE:demo9_p407>" ${case})
endforeach()

# Console input in virtual time at the serial line's pace: a line piped into
# the shell comes back on the same tick on every run and beside busy
# processes.
tovrin_e2e_test(demo9_p407.console_pace
  COMMAND /usr/bin/python3 "${TOVRIN_ROOT}/tests/e2e/demo9/console_pace.py" "$<TARGET_FILE:demo9_p407>")
