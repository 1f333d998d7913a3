# Demo 0 on the STM32-P407: LED tasks paced by the tick, their rate set by
# the WKUP and TAMPER buttons and by "+" and "-" on the console. The C
# library takes its three stream records from the heap before main, when the
# console's static constructor (src/console.cpp) makes stdout unbuffered; so
# no buffer joins them.
tovrin_kernel(demo0_kernel DEFINES OS_DEMO=0)
tovrin_image(demo0_p407 KERNEL demo0_kernel BOARD P407 HEAP 1024
  SOURCES
    ${TOVRIN_ROOT}/src/demo0_p407.cpp
    ${P407_PROGRAM_SOURCES})
