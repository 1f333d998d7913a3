# Build functions shared by every build description of the project.
#
# One source tree, three builds (see CMakePresets.json):
#   firmware   arm-none-eabi images for the STM32F407 (TOVRIN_FIRMWARE on)
#   host       the same programs as Linux executables over sim/, unit tests
#   host-asan  the host build under AddressSanitizer and UBSan (TOVRIN_SANITIZE)
#
# A deliverable is described once with tovrin_kernel() and tovrin_image();
# each build turns it into what it can run: an .elf/.bin/.hex image on the
# target, a Linux program on the host. Tests register through the
# tovrin_*_test() functions, which put each kind under its CTest label:
#   unit      host GoogleTest executables
#   sanitize  the same unit tests in the host-asan build
#   target    test images run under QEMU
#   e2e       whole programs driven from outside

include_guard(GLOBAL)

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH TOVRIN_ROOT)

if(CMAKE_CROSSCOMPILING)
  set(TOVRIN_FIRMWARE ON)
else()
  set(TOVRIN_FIRMWARE OFF)
endif()

option(TOVRIN_SANITIZE "Build the host programs and tests with ASan and UBSan" OFF)
if(TOVRIN_SANITIZE AND TOVRIN_FIRMWARE)
  message(FATAL_ERROR "TOVRIN_SANITIZE is for the host builds only")
endif()

if(TOVRIN_FIRMWARE)
  find_program(TOVRIN_SIZE arm-none-eabi-size REQUIRED)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "arm-none-eabi-objcopy not found")
  endif()
else()
  if(TOVRIN_SANITIZE)
    # No recovery: the first finding fails the test that caused it.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# The same tests run in host and host-asan; their names tell the builds apart
# in the one summary of `ctest --test-dir build`.
if(TOVRIN_SANITIZE)
  set(TOVRIN_TEST_PREFIX "asan.")
  set(TOVRIN_UNIT_LABEL sanitize)
else()
  set(TOVRIN_TEST_PREFIX "")
  set(TOVRIN_UNIT_LABEL unit)
endif()

# Adds each listed subdirectory of the source tree, its binary directory at
# the same place in the build tree.
function(tovrin_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    add_subdirectory("${TOVRIN_ROOT}/${dir}" "${CMAKE_BINARY_DIR}/${dir}")
  endforeach()
endfunction()

# tovrin_kernel(<lib> DEFINES <defs...>)
#
# OBJECT library of the kernel compiled for one configuration. The defines
# (OS_DEMO=n, OS_CMSIS_RTOS, ...) choose the configuration and are PUBLIC, so
# everything that links the library sees the same configuration; kernel/ is a
# PUBLIC include directory. The CMSIS-RTOS layer joins when OS_CMSIS_RTOS is
# among the defines; on the host, the host port (sim/TovrinHost.cpp) too,
# which reads the kernel's records. The kernel is compiled once per set of
# defines in a build tree: <lib> names the library tovrin_kernel_<defines>
# that the first call with those defines made.
function(tovrin_kernel lib)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEFINES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tovrin_kernel(${lib}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()

  set(key ${arg_DEFINES})
  list(SORT key)
  string(MAKE_C_IDENTIFIER "tovrin_kernel_${key}" shared)
  if(NOT TARGET ${shared})
    set(sources kernel/Tovrin.cpp)
    set(cmsis ${arg_DEFINES})
    list(FILTER cmsis INCLUDE REGEX "^OS_CMSIS_RTOS(=.*)?$")
    if(cmsis)
      list(APPEND sources kernel/cmsis_os.cpp)
    endif()
    if(NOT TOVRIN_FIRMWARE)
      list(APPEND sources sim/TovrinHost.cpp)
    endif()
    list(TRANSFORM sources PREPEND "${TOVRIN_ROOT}/")

    add_library(${shared} OBJECT ${sources})
    # Whichever directory makes it first, the kernel sees only its own headers.
    set_property(TARGET ${shared} PROPERTY INCLUDE_DIRECTORIES "")
    target_compile_definitions(${shared} PUBLIC ${arg_DEFINES})
    # The port's inline part (TovrinPortArch.h) comes from the port of the build.
    if(TOVRIN_FIRMWARE)
      set(port "${TOVRIN_ROOT}/port")
      # The kernel's variables share one .bss and one .data section, so that
      # the compiler reaches them from one base register (section anchors)
      # instead of loading each address on its own.
      target_compile_options(${shared} PRIVATE -fno-data-sections)
    else()
      set(port "${TOVRIN_ROOT}/sim")
    endif()
    target_include_directories(${shared} PUBLIC "${TOVRIN_ROOT}/kernel" "${port}")
  endif()
  add_library(${lib} ALIAS ${shared})
endfunction()

# tovrin_image(<name> [KERNEL <lib>] SOURCES <...> [BOARD P407|DISC]
#              [HEAP <bytes>] [MAIN_STACK <bytes>] [INCLUDES <...>] [DEFINES <...>])
#
# Firmware build: <name>.elf from the kernel objects, the port (tovrin_port),
# the board's platform library (tovrin_platform_p407 or _disc) and the
# sources, with <name>.bin, <name>.hex and <name>.map beside it and a size
# line after every link; the image joins the memory report of the build
# (tovrin_memory_report). HEAP is the size of the C library's heap (default 0:
# no heap). MAIN_STACK is the size of the main stack, on which main and then
# the start-up task "A&E" run (default 1024, a multiple of 8); the host
# programs run it on the process's own stack.
# Host builds: the Linux program <name> from the kernel objects, tovrin_sim
# (with the board's simulation profile) and the sources.
# BOARD defaults to P407; for it the image's own sources see STM32_P407 in
# both builds. INCLUDES and DEFINES apply to the image's own sources.
function(tovrin_image name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "KERNEL;BOARD;HEAP;MAIN_STACK" "SOURCES;INCLUDES;DEFINES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tovrin_image(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "tovrin_image(${name}): SOURCES missing")
  endif()
  if(NOT DEFINED arg_BOARD)
    set(arg_BOARD P407)
  endif()
  if(NOT arg_BOARD MATCHES "^(P407|DISC)$")
    message(FATAL_ERROR "tovrin_image(${name}): BOARD is P407 or DISC, not ${arg_BOARD}")
  endif()
  if(NOT DEFINED arg_HEAP)
    set(arg_HEAP 0)
  endif()
  if(NOT arg_HEAP MATCHES "^[0-9]+$")
    message(FATAL_ERROR "tovrin_image(${name}): HEAP is a byte count, not ${arg_HEAP}")
  endif()
  if(NOT DEFINED arg_MAIN_STACK)
    set(arg_MAIN_STACK 1024)
  endif()
  if(NOT arg_MAIN_STACK MATCHES "^[0-9]+$")
    message(FATAL_ERROR "tovrin_image(${name}): MAIN_STACK is a byte count, not ${arg_MAIN_STACK}")
  endif()

  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${arg_INCLUDES})
  target_compile_definitions(${name} PRIVATE ${arg_DEFINES})
  if(arg_BOARD STREQUAL "P407")
    target_compile_definitions(${name} PRIVATE STM32_P407)
  endif()
  if(arg_KERNEL)
    target_link_libraries(${name} PRIVATE ${arg_KERNEL})
  endif()

  if(NOT TOVRIN_FIRMWARE)
    target_link_libraries(${name} PRIVATE tovrin_sim)
    if(arg_BOARD STREQUAL "DISC")
      target_link_libraries(${name} PRIVATE tovrin_sim_disc)
    endif()
    return()
  endif()

  set_property(GLOBAL APPEND PROPERTY TOVRIN_IMAGES ${name})

  string(TOLOWER "${arg_BOARD}" board)
  # Every image has the port: an image linked without a vector table fails
  # the linker script's check.
  target_link_libraries(${name} PRIVATE tovrin_port tovrin_platform_${board})

  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  set_target_properties(${name} PROPERTIES SUFFIX ".elf")
  target_link_options(${name} PRIVATE
    "LINKER:-Map=${out}.map"
    "LINKER:--defsym=__heap_size=${arg_HEAP}"
    "LINKER:--defsym=__main_stack_size=${arg_MAIN_STACK}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" -O binary "$<TARGET_FILE:${name}>" "${out}.bin"
    COMMAND "${CMAKE_OBJCOPY}" -O ihex "$<TARGET_FILE:${name}>" "${out}.hex"
    COMMAND "${TOVRIN_SIZE}" "$<TARGET_FILE:${name}>"
    BYPRODUCTS "${out}.bin" "${out}.hex" "${out}.map"
    VERBATIM)
endfunction()

# The memory report of the firmware build: once every image is linked, one
# table of the flash and RAM each takes (tools/memory-report), printed and
# written to memory-report.txt in the build directory. It covers every image
# made by tovrin_image(), collected as the build descriptions are read; the
# target is made when the top directory is done, after all of them.
function(tovrin_memory_report)
  get_property(images GLOBAL PROPERTY TOVRIN_IMAGES)
  set(files "")
  foreach(image IN LISTS images)
    list(APPEND files "$<TARGET_FILE:${image}>")
  endforeach()
  add_custom_target(memory_report ALL
    COMMAND "${TOVRIN_ROOT}/tools/memory-report"
            --root "${CMAKE_BINARY_DIR}" --out "${CMAKE_BINARY_DIR}/memory-report.txt" ${files}
    DEPENDS ${images}
    BYPRODUCTS "${CMAKE_BINARY_DIR}/memory-report.txt"
    COMMENT "Memory report: ${CMAKE_BINARY_DIR}/memory-report.txt"
    USES_TERMINAL
    VERBATIM)
endfunction()
if(TOVRIN_FIRMWARE)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL tovrin_memory_report)
endif()

# tovrin_unit_test(<name> SOURCES <...> LIBS <...>)
#
# Host GoogleTest executable of the sources, linked with LIBS and GTest::gtest.
# The sources bring their own main (most take kernel_test_main.cpp, which
# runs each test case in a process of its own). Each test case becomes a
# CTest test, found when the tests run.
function(tovrin_unit_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tovrin_unit_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(TOVRIN_FIRMWARE)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${TOVRIN_TEST_PREFIX}${name}."
    PROPERTIES LABELS ${TOVRIN_UNIT_LABEL})
endfunction()

# tovrin_target_test(<name> ELF <image-target> [TIMEOUT <seconds>])
#
# Firmware build: runs the image under QEMU (tools/qemu-run --test); the
# image's semihosting exit status is the test's result. TIMEOUT is the guard
# against a hung image (default 120 s of wall time; the image itself runs in
# virtual time).
function(tovrin_target_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ELF;TIMEOUT" "")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_ELF)
    message(FATAL_ERROR "tovrin_target_test(${name} ELF <image> [TIMEOUT s])")
  endif()
  if(NOT TOVRIN_FIRMWARE)
    return()
  endif()
  if(NOT DEFINED arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  add_test(NAME ${name}
    COMMAND "${TOVRIN_ROOT}/tools/qemu-run" --test --timeout ${arg_TIMEOUT}
            "$<TARGET_FILE:${arg_ELF}>")
  # CTest's own limit only backs up the script's guard.
  math(EXPR backstop "${arg_TIMEOUT} + 30")
  set_tests_properties(${name} PROPERTIES LABELS target TIMEOUT ${backstop})
endfunction()

# tovrin_e2e_test(<name> COMMAND <...>)
#
# A whole program driven from outside (pty, network namespace, image files).
# Registered in the host build only, not in host-asan; the firmware images
# driven under QEMU are registered with add_test under the label target.
function(tovrin_e2e_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "COMMAND")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_COMMAND)
    message(FATAL_ERROR "tovrin_e2e_test(${name} COMMAND <...>)")
  endif()
  if(TOVRIN_FIRMWARE OR TOVRIN_SANITIZE)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${arg_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS e2e)
endfunction()

# lwIP and the network bring-up (tovrin_lwip, tovrin_net), the web server
# (tovrin_webfiles, tovrin_web) and the fuzz targets (tovrin_fuzz).
include(${CMAKE_CURRENT_LIST_DIR}/TovrinLwip.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/TovrinWeb.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/TovrinFuzz.cmake)
