# The skeleton of a web image per kernel API (net_skeleton.cpp), run under
# QEMU (label target): lwIP on the real port, and a map that shows a web
# image's RAM. Both use the socket build of lwIP, the larger one.
tovrin_kernel(net_skeleton_native_kernel DEFINES OS_DEMO=11)
tovrin_lwip(net_skeleton_native_lwip KERNEL net_skeleton_native_kernel SOCKET)
test_image(net_skeleton_native KERNEL net_skeleton_native_kernel SOURCES net_skeleton.cpp ${TOVRIN_ROOT}/tests/support/NetLoop.cpp
  INCLUDES ${TOVRIN_ROOT}/tests/support HEAP 24576)
target_link_libraries(net_skeleton_native PRIVATE net_skeleton_native_lwip)

tovrin_kernel(net_skeleton_cmsis_kernel DEFINES OS_CMSIS_RTOS OS_DEMO=111)
tovrin_lwip(net_skeleton_cmsis_lwip KERNEL net_skeleton_cmsis_kernel SOCKET)
test_image(net_skeleton_cmsis KERNEL net_skeleton_cmsis_kernel SOURCES net_skeleton.cpp ${TOVRIN_ROOT}/tests/support/NetLoop.cpp
  INCLUDES ${TOVRIN_ROOT}/tests/support HEAP 4096)
target_link_libraries(net_skeleton_cmsis PRIVATE net_skeleton_cmsis_lwip)

# The Ethernet driver's descriptor rings, with the test in the DMA's place.
test_image(eth_rings KERNEL boot_smoke_kernel SOURCES eth_rings.cpp)

# The network bring-up test program of the host's end-to-end tests, built
# for the firmware too (QEMU's board has no Ethernet MAC to run it).
include(${TOVRIN_ROOT}/tests/e2e/net/net_start.cmake)
