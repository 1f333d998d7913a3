# Cross toolchain for the firmware images: Debian's arm-none-eabi GCC 12 with
# newlib-nano, Cortex-M4F with the single-precision FPU and hard-float calls.
#
# The run-time start-up is our own (platform/startup.cpp), so the toolchain's
# crt files stay out (-nostartfiles). Every image is linked with
# --gc-sections; code and data get their own sections for that. Every object
# carries debug information (-g), for gdb-multiarch against QEMU or a probe;
# it only adds sections that are not loaded: the images' code and data are
# the same byte for byte with -g0.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)

# Without start files a test executable cannot link; compiler checks build a
# static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(TOVRIN_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16")
set(TOVRIN_CODE_FLAGS "${TOVRIN_CPU_FLAGS} -ffunction-sections -fdata-sections -g")

set(CMAKE_C_FLAGS_INIT "${TOVRIN_CODE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT
    "${TOVRIN_CODE_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${TOVRIN_CPU_FLAGS} -g")

# CMake would append -O3 -DNDEBUG to Release; the images are built at -O2
# and keep their assertions.
foreach(lang C CXX ASM)
  set(CMAKE_${lang}_FLAGS_RELEASE "-O2" CACHE STRING "Release flags of the firmware images")
endforeach()

# newlib-nano leaves floating-point conversions out of printf unless asked;
# the programs print floating-point values.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${TOVRIN_CPU_FLAGS} --specs=nano.specs -u _printf_float -nostartfiles -Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
