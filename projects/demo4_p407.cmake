# Demo 4 on the STM32-P407: joystick events handed to tasks by mailbox,
# semaphore and event flags, each direction named on the console and the
# LCD. The C library's heap holds the standard streams (see demo 0) and, on a
# failed window check of the LCD driver, the assertion's message.
tovrin_kernel(demo4_kernel DEFINES OS_DEMO=4)
tovrin_image(demo4_p407 KERNEL demo4_kernel BOARD P407 HEAP 1024
  SOURCES
    ${TOVRIN_ROOT}/src/demo4_p407.cpp
    ${TOVRIN_ROOT}/src/LcdLine.cpp
    ${P407_PROGRAM_SOURCES}
    ${P407_LCD_SOURCES})

# The program end to end (host, virtual time, the board's control socket):
# see the script for the cases.
foreach(case start directions debounce events entries together full posts idle)
  tovrin_e2e_test(demo4_p407.${case}
    COMMAND /usr/bin/python3 "${TOVRIN_ROOT}/tests/e2e/demo4_p407/demo4_host.py"
            "$<TARGET_FILE:demo4_p407>" ${case})
endforeach()
