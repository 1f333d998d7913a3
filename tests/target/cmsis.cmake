# CMSIS-RTOS layer test, run under QEMU (label target): threads exchanging
# messages and signals under the real 200 Hz tick, started by osKernelStart.
tovrin_kernel(cmsis_target_kernel DEFINES OS_CMSIS_RTOS)
tovrin_image(cmsis_threads KERNEL cmsis_target_kernel SOURCES cmsis_threads.cpp)
target_link_libraries(cmsis_threads PRIVATE tovrin_target_support)
tovrin_target_test(cmsis_threads ELF cmsis_threads)
