# The FAT library on the Cortex-M4 under QEMU (label target): formatting,
# writing, listing and reading back a volume on a RAM disk, and the code
# size the library adds to an image (its size line).
tovrin_kernel(fat_ramdisk_kernel DEFINES OS_DEMO=0)
test_image(fat_ramdisk TIMEOUT 60 KERNEL fat_ramdisk_kernel SOURCES fat_ramdisk.cpp HEAP 2048)
target_link_libraries(fat_ramdisk PRIVATE tovrin_fat)
