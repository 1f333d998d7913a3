# Port tests, run under QEMU (label target).
#
# port_context: the task switch, first frames, interrupt control and fault
# vectors, without the kernel; the image brings its own TSKstart and kernel
# globals and uses the kernel's records in the configuration of the demos.
test_image(port_context
  SOURCES port_context.cpp port_check.S port_faults.cpp
  DEFINES OS_DEMO=3)

# The interrupt path through the kernel, in the configuration of the demos
# (round robin; an idle task that calls the kernel with interrupts masked).
tovrin_kernel(port_kernel DEFINES OS_DEMO=3)

# port_preempt: thousands of preemptions by tick wake-ups and by round
# robin, each checking the preempted task's whole register state.
test_image(port_preempt KERNEL port_kernel
  SOURCES port_preempt.cpp port_check.S port_faults.cpp)

# port_irq: device interrupts raised through NVIC STIR at known points:
# wake-ups, nesting with 31 queued requests, a switch made with interrupts
# masked into a task in its interrupt exit, supervisor calls from programs.
test_image(port_irq KERNEL port_kernel
  SOURCES port_irq.cpp port_faults.cpp)
