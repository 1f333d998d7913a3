# Demo 3 on the STM32-P407: six busy tasks under round robin, starvation
# protection and priority inheritance, on a VT100 screen with a command line.
# The heap holds the C library's standard streams, made before main by the
# console's static constructor (src/console.cpp).
tovrin_kernel(demo3_kernel DEFINES OS_DEMO=3)
tovrin_image(demo3_p407 KERNEL demo3_kernel BOARD P407 HEAP 1024
  SOURCES
    ${TOVRIN_ROOT}/src/demo3_p407.cpp
    ${P407_PROGRAM_SOURCES})

# The screen and the command line end to end (host, virtual time): see the
# script for the cases.
foreach(case first_screen clock commands backspace scenario
             level0_busy level0_starvation level0_long_slice level0_inherited)
  tovrin_e2e_test(demo3_p407.${case}
    COMMAND /usr/bin/python3 "${TOVRIN_ROOT}/tests/e2e/demo3_p407/demo3_screen.py"
            "$<TARGET_FILE:demo3_p407>" ${case})
endforeach()

# The firmware under QEMU: first screen, a setting changed and listed.
if(TOVRIN_FIRMWARE)
  add_test(NAME demo3_p407.qemu
    COMMAND /usr/bin/python3 "${TOVRIN_ROOT}/tests/e2e/demo3_p407/demo3_qemu.py" "$<TARGET_FILE:demo3_p407>")
  set_tests_properties(demo3_p407.qemu PROPERTIES LABELS target TIMEOUT 150)
endif()
