# CMSIS-RTOS layer test, run under QEMU (label target): threads exchanging
# messages and signals under the real 200 Hz tick, started by osKernelStart.
tovrin_kernel(cmsis_target_kernel DEFINES OS_CMSIS_RTOS)
test_image(cmsis_threads KERNEL cmsis_target_kernel SOURCES cmsis_threads.cpp)
