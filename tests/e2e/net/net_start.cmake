# The network bring-up test program per kernel API (net_start.cpp), for the
# host's end-to-end tests and, built only, for the firmware.
tovrin_kernel(net_start_native_kernel DEFINES OS_DEMO=11)
tovrin_lwip(net_start_native_lwip KERNEL net_start_native_kernel)
tovrin_image(net_start_native KERNEL net_start_native_kernel BOARD P407 HEAP 24576
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_start.cpp)
target_link_libraries(net_start_native PRIVATE net_start_native_lwip)
tovrin_net(net_start_native BOARD P407)

tovrin_kernel(net_start_cmsis_kernel DEFINES OS_CMSIS_RTOS OS_DEMO=110)
tovrin_lwip(net_start_cmsis_lwip KERNEL net_start_cmsis_kernel)
tovrin_image(net_start_cmsis KERNEL net_start_cmsis_kernel BOARD DISC HEAP 4096
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_start.cpp)
target_link_libraries(net_start_cmsis PRIVATE net_start_cmsis_lwip)
tovrin_net(net_start_cmsis BOARD DISC)
