# Kernel tests under the real tick, run under QEMU (label target).

# The kernel in the configuration of the demos: round robin and starvation
# protection.
tovrin_kernel(kernel_config_c DEFINES OS_DEMO=3)

# kernel_rr: three busy tasks of one level rotated by round robin, and a
# starved task raised by starvation protection above them and back.
test_image(kernel_rr KERNEL kernel_config_c
  SOURCES kernel_rr.cpp port_faults.cpp)

# kernel_entry_<c>: Tovrin's entry and quick switch as the port writes them,
# with and without round robin (the record offsets differ);
# kernel_entry_closer_<c>: the same checks with the word cleared before every
# call, through the kernel's closer look and quick forms.
tovrin_kernel(kernel_config_b DEFINES OS_DEMO=10)
foreach(c b c)
  foreach(image kernel_entry_${c} kernel_entry_closer_${c})
    test_image(${image} KERNEL kernel_config_${c}
      SOURCES kernel_entry.cpp port_faults.cpp HEAP 16384)
  endforeach()
  target_compile_definitions(kernel_entry_closer_${c} PRIVATE ENTRY_CLOSER_LOOK)
endforeach()
