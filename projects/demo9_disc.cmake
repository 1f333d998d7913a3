# Demo 9 on the STM32F4-Discovery: the file system shell on the SD card
# behind the SDIO interface (sizes as demo9_p407.cmake sets them).
tovrin_image(demo9_disc KERNEL demo9_kernel BOARD DISC HEAP ${DEMO9_HEAP} MAIN_STACK ${DEMO9_MAIN_STACK}
  SOURCES
    ${TOVRIN_ROOT}/src/demo9_disc.cpp
    ${TOVRIN_ROOT}/src/diskio_STM32F4_DISC.cpp
    ${TOVRIN_ROOT}/STM32F4_DISC/stm32f4_discovery.cpp
    ${TOVRIN_ROOT}/STM32F4_DISC/stm32f4_discovery_sdio_sd.cpp
    ${DEMO9_SOURCES})
target_link_libraries(demo9_disc PRIVATE tovrin_fat)
if(NOT TOVRIN_FIRMWARE)
  target_sources(demo9_disc PRIVATE ${TOVRIN_ROOT}/sim/SimCardArgs.cpp)
endif()

# The same shell over SDIO: start-up, ls, cp, du and perf on the host, and
# the firmware under QEMU up to its wait for the low-speed oscillator.
tovrin_e2e_test(demo9_disc.board
  COMMAND /usr/bin/python3 "${TOVRIN_ROOT}/tests/e2e/demo9/shell_host.py" "$<TARGET_FILE:demo9_disc>" board)
if(TOVRIN_FIRMWARE)
  add_test(NAME demo9_disc.qemu
    COMMAND /usr/bin/python3 "${TOVRIN_ROOT}/tests/e2e/demo9/shell_qemu.py"
            "${TOVRIN_ROOT}/tools/qemu-run" "$<TARGET_FILE:demo9_disc>")
  set_tests_properties(demo9_disc.qemu PROPERTIES LABELS target TIMEOUT 90)
endif()
