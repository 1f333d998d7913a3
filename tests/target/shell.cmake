# The file system shell under QEMU (label target): the stack its commands
# take on the main stack of the demo 9 images, over a RAM disk, and its
# 64-bit figures.
include(${TOVRIN_ROOT}/projects/demo9_sizes.cmake)
tovrin_kernel(shell_stack_kernel DEFINES OS_DEMO=9)
test_image(shell_stack TIMEOUT 60 KERNEL shell_stack_kernel HEAP ${DEMO9_HEAP} MAIN_STACK ${DEMO9_MAIN_STACK}
  SOURCES
    shell_stack.cpp
    ${TOVRIN_ROOT}/src/shell.cpp
    ${TOVRIN_ROOT}/src/rtc_clock.cpp
    ${TOVRIN_ROOT}/src/console.cpp
    ${TOVRIN_ROOT}/src/stm_eval.cpp
    ${TOVRIN_ROOT}/STM32_P407/stm32_p407.cpp
    ${TOVRIN_ROOT}/kernel/Tovrin_FatFS_syscall.cpp
  INCLUDES
    ${TOVRIN_ROOT}/src
    ${TOVRIN_ROOT}/STM32_P407)
target_link_libraries(shell_stack PRIVATE tovrin_fat)
