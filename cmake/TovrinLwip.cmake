# tovrin_lwip(<lib> KERNEL <kernel-lib> [SOCKET])
#
# lwIP 2.1.3 (third_party/lwip, installed by tools/setup) for the programs of
# one kernel configuration: <lib> is the operating-system layer of the kernel
# API that <kernel-lib> was configured for (net/ports/CMSIS when its defines
# hold OS_CMSIS_RTOS, else net/ports/Tovrin; with lwIP's clock and assertion
# hook), compiled in that configuration, over the stack itself. SOCKET adds
# the BSD-socket layer (LWIP_SOCKET), which also changes the netconn records.
# The options are net/include/lwipopts.h. The library's defines (the
# kernel's, LWIP_SOCKET, on the host LWIP_CHECK_CORE_OWNER) and include
# directories are PUBLIC: a program that links it sees lwIP as it was built.
#
# The stack's sources see only the options: lwipopts.h varies with the
# kernel API and LWIP_SOCKET, the port's types (arch/sys_arch.h) with the
# kernel API, and nothing of the kernel's configuration. So the stack is one
# static library per kernel API and front end, tovrin_lwip_stack_<api>_<front>
# (at most four per build tree), compiled once and linked into every program
# of that pair. Compiled: src/core, src/core/ipv4, src/api and
# src/netif/ethernet.c, with the stack thread's retry of a write that found
# the heap full (net/ports/LwipWriteRetry.cpp) and the new connection from
# the port of one in TIME-WAIT (net/ports/LwipTimeWait.cpp); never src/apps.
include_guard(GLOBAL)

set(TOVRIN_LWIP "${TOVRIN_ROOT}/third_party/lwip/src")

# The stack for one kernel API (native|cmsis) and front end (socket|netconn),
# made by the first program that asks for it; its name in out.
function(tovrin_lwip_stack api front out)
  set(stack tovrin_lwip_stack_${api}_${front})
  set(${out} ${stack} PARENT_SCOPE)
  if(TARGET ${stack})
    return()
  endif()
  file(GLOB core "${TOVRIN_LWIP}/core/*.c")
  file(GLOB ipv4 "${TOVRIN_LWIP}/core/ipv4/*.c")
  file(GLOB api_sources "${TOVRIN_LWIP}/api/*.c")
  add_library(${stack} STATIC ${core} ${ipv4} ${api_sources} "${TOVRIN_LWIP}/netif/ethernet.c"
    "${TOVRIN_ROOT}/net/ports/LwipWriteRetry.cpp" "${TOVRIN_ROOT}/net/ports/LwipTimeWait.cpp")
  # Whichever directory makes it first, the stack sees only its own headers.
  set_property(TARGET ${stack} PROPERTY INCLUDE_DIRECTORIES "")
  if(api STREQUAL "cmsis")
    target_compile_definitions(${stack} PUBLIC OS_CMSIS_RTOS)
  endif()
  if(front STREQUAL "socket")
    target_compile_definitions(${stack} PUBLIC LWIP_SOCKET=1)
  endif()
  # The host builds check that lwIP's core runs in its stack thread alone
  # (the check itself, net/ports/LwipCoreCheck.cpp, goes with the layer).
  if(NOT TOVRIN_FIRMWARE)
    target_compile_definitions(${stack} PUBLIC LWIP_CHECK_CORE_OWNER=1)
  endif()
  # lwIP's headers are third-party: programs do not answer for their warnings.
  target_include_directories(${stack} SYSTEM PUBLIC "${TOVRIN_LWIP}/include")
  target_include_directories(${stack} PUBLIC "${TOVRIN_ROOT}/net/include")
endfunction()

function(tovrin_lwip lib)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SOCKET" "KERNEL" "")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_KERNEL)
    message(FATAL_ERROR "tovrin_lwip(<lib> KERNEL <kernel-lib> [SOCKET])")
  endif()
  if(NOT EXISTS "${TOVRIN_LWIP}/core/tcp.c")
    message(FATAL_ERROR "lwIP's source is not in third_party/lwip: run tools/setup")
  endif()

  get_target_property(kernel_defines ${arg_KERNEL} INTERFACE_COMPILE_DEFINITIONS)
  get_target_property(kernel_includes ${arg_KERNEL} INTERFACE_INCLUDE_DIRECTORIES)
  set(cmsis ${kernel_defines})
  list(FILTER cmsis INCLUDE REGEX "^OS_CMSIS_RTOS(=.*)?$")
  if(cmsis)
    set(port CMSIS)
    set(api cmsis)
  else()
    set(port Tovrin)
    set(api native)
  endif()
  if(arg_SOCKET)
    set(front socket)
  else()
    set(front netconn)
  endif()
  tovrin_lwip_stack(${api} ${front} stack)

  # The layer is compiled once per kernel library and front end. Its objects
  # go into every program that links it: the stack calls back into them.
  get_target_property(kernel ${arg_KERNEL} ALIASED_TARGET)
  if(NOT kernel)
    set(kernel ${arg_KERNEL})
  endif()
  string(REGEX REPLACE "^tovrin_kernel_" "" kernel_key "${kernel}")
  set(layer tovrin_lwip_${kernel_key}_${front})
  if(NOT TARGET ${layer})
    add_library(${layer} OBJECT
      "${TOVRIN_ROOT}/net/ports/${port}/sys_arch.cpp"
      "${TOVRIN_ROOT}/net/ports/sys_time.cpp")
    if(NOT TOVRIN_FIRMWARE)
      target_sources(${layer} PRIVATE "${TOVRIN_ROOT}/net/ports/LwipCoreCheck.cpp")
    endif()
    set_property(TARGET ${layer} PROPERTY INCLUDE_DIRECTORIES "")
    target_compile_definitions(${layer} PUBLIC ${kernel_defines})
    if(arg_SOCKET)
      target_compile_definitions(${layer} PUBLIC LWIP_SOCKET=1)
    endif()
    target_include_directories(${layer} PUBLIC ${kernel_includes})
    target_include_directories(${layer} PRIVATE "${TOVRIN_ROOT}/net/ports")
    target_link_libraries(${layer} PUBLIC ${stack})
  endif()
  add_library(${lib} ALIAS ${layer})
endfunction()

# tovrin_net(<image> BOARD P407|DISC)
#
# Adds the network bring-up of the web programs to <image> (made by
# tovrin_image, linked with a tovrin_lwip library): the Ethernet interface
# (net/ports/STM32F4XX/RTOS), the Ethernet board set-up (shared part and the
# board's stm32f4x7_eth_bsp), the address set-up and DHCP task
# (src/NetAddr), and what they show on: the STM32-P407's LCD driver, or the
# Discovery's LCD text module.
function(tovrin_net image)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BOARD" "")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_BOARD MATCHES "^(P407|DISC)$")
    message(FATAL_ERROR "tovrin_net(<image> BOARD P407|DISC)")
  endif()
  set(port "${TOVRIN_ROOT}/net/ports/STM32F4XX")
  target_sources(${image} PRIVATE
    "${port}/RTOS/ethernetif.cpp"
    "${port}/eth_bsp.cpp"
    "${TOVRIN_ROOT}/src/NetAddr.cpp"
    "${TOVRIN_ROOT}/src/console.cpp"
    "${TOVRIN_ROOT}/src/stm_eval.cpp")
  target_include_directories(${image} PRIVATE "${port}" "${port}/RTOS" "${TOVRIN_ROOT}/src")
  if(arg_BOARD STREQUAL "P407")
    target_sources(${image} PRIVATE
      "${TOVRIN_ROOT}/STM32_P407/stm32f4x7_eth_bsp.cpp"
      "${TOVRIN_ROOT}/STM32_P407/stm32_p407.cpp"
      "${TOVRIN_ROOT}/src/LcdLine.cpp"
      "${TOVRIN_ROOT}/LCD_6610/glcd_ll_st.cpp"
      "${TOVRIN_ROOT}/LCD_6610/drv_glcd.cpp"
      "${TOVRIN_ROOT}/LCD_6610/Terminal_9_12x6.cpp")
    target_include_directories(${image} PRIVATE "${TOVRIN_ROOT}/STM32_P407" "${TOVRIN_ROOT}/LCD_6610")
  else()
    target_sources(${image} PRIVATE
      "${TOVRIN_ROOT}/STM32F4_DISC/stm32f4x7_eth_bsp.cpp"
      "${TOVRIN_ROOT}/STM32F4_DISC/stm32f4_discovery.cpp"
      "${TOVRIN_ROOT}/STM32F4_DISC/stm32f4_discovery_lcd.cpp")
    target_include_directories(${image} PRIVATE "${TOVRIN_ROOT}/STM32F4_DISC")
  endif()
endfunction()
