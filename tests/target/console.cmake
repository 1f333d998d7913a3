# Console printing under QEMU (label target): its stack use in a task, and
# demo 0 at its console.
tovrin_kernel(console_kernel DEFINES OS_DEMO=0)
test_image(console_stack TIMEOUT 60 KERNEL console_kernel HEAP 1024
  SOURCES
    console_stack.cpp
    ${TOVRIN_ROOT}/src/console.cpp
    ${TOVRIN_ROOT}/src/stm_eval.cpp
    ${TOVRIN_ROOT}/STM32_P407/stm32_p407.cpp
  INCLUDES
    ${TOVRIN_ROOT}/src
    ${TOVRIN_ROOT}/STM32_P407)

# Demo 0's image under QEMU with its console on a terminal: banner, spinner,
# and the rate keys (tests/e2e/demo0_p407_qemu.py).
add_test(NAME demo0_p407.qemu
  COMMAND /usr/bin/python3 "${TOVRIN_ROOT}/tests/e2e/demo0_p407_qemu.py"
          "${TOVRIN_ROOT}/tools/qemu-run" $<TARGET_FILE:demo0_p407>)
set_tests_properties(demo0_p407.qemu PROPERTIES LABELS target TIMEOUT 180)
