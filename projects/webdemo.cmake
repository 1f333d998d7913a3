# The web demonstrations: tovrin_webdemo() and the site they serve.
#
# The site's stored files (web/site.txt): the memory builds link their
# records, the SD card builds read the same bytes from a card image that
# the build makes with mtools (webdemo_card.img, a FAT16 volume).
tovrin_webfiles(webdemo_site MANIFEST "${TOVRIN_ROOT}/web/site.txt")
set(WEBDEMO_CARD "${CMAKE_CURRENT_BINARY_DIR}/webdemo_card.img")
if(NOT TOVRIN_FIRMWARE)
  add_custom_command(OUTPUT "${WEBDEMO_CARD}"
    COMMAND "${CMAKE_COMMAND}" -E remove -f "${WEBDEMO_CARD}"
    COMMAND /usr/sbin/mkfs.fat -C -F 16 -n WEBDEMO "${WEBDEMO_CARD}" 16384
    COMMAND mcopy -s -i "${WEBDEMO_CARD}" "${webdemo_site_TREE}/images" "${webdemo_site_TREE}/TaskList.shtml"
            "${webdemo_site_TREE}/Switches.shtml" "${webdemo_site_TREE}/RTC.shtml" "${webdemo_site_TREE}/LED.shtml"
            "${webdemo_site_TREE}/LCD.shtml" "${webdemo_site_TREE}/default.shtml" "${webdemo_site_TREE}/404.html" ::/
    DEPENDS webdemo_site "${webdemo_site_SOURCE}"
    COMMENT "SD card image of the demonstration site"
    VERBATIM)
  add_custom_target(webdemo_card ALL DEPENDS "${WEBDEMO_CARD}")
endif()

# How the images' host tests wait for a page in Chromium, against a scripted
# stand-in for the browser (no network, no image).
tovrin_e2e_test(webdemo.browser_load
  COMMAND /usr/bin/python3 "${TOVRIN_ROOT}/tests/e2e/webdemo/webdemo_browser_check.py")

# The images' tests, one per image and place: under QEMU (label target; the
# firmware image comes from the firmware build beside this one) and on the
# host (label e2e); the countdown's edge cases in virtual time for one image
# per board and kernel API pair.
function(tovrin_webdemo_tests name)
  if(TOVRIN_FIRMWARE OR TOVRIN_SANITIZE)
    return()
  endif()
  set(dir "${TOVRIN_ROOT}/tests/e2e/webdemo")
  add_test(NAME ${name}.qemu
    COMMAND /usr/bin/python3 "${dir}/webdemo_qemu.py" "${TOVRIN_ROOT}/tools/qemu-run"
            "${TOVRIN_ROOT}/build/firmware/projects/${name}.elf" ${name})
  set_tests_properties(${name}.qemu PROPERTIES LABELS target TIMEOUT 120 SKIP_RETURN_CODE 77)
  tovrin_e2e_test(${name}.host
    COMMAND /usr/bin/python3 "${dir}/webdemo_host.py" "$<TARGET_FILE:${name}>" ${name} "${webdemo_site_TREE}"
            "${WEBDEMO_CARD}" "${CMAKE_CURRENT_BINARY_DIR}/webdemo_artefacts")
  # Real time over a TAP device: the countdowns, DHCP, a browser, a burst of
  # page loads take some 20 s alone, several times that on a loaded host.
  set_tests_properties(${name}.host PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 360)
  if(name MATCHES "^demo(11_p407|110_disc)$")
    tovrin_e2e_test(${name}.countdown
      COMMAND /usr/bin/python3 "${dir}/webdemo_countdown.py" "$<TARGET_FILE:${name}>" ${name})
    set_tests_properties(${name}.countdown PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# tovrin_webdemo(<name> BOARD P407|DISC DEMO <n> [CMSIS] [SOCKET] [SD])
#
# One web demonstration image: OS_DEMO <n>, the native kernel API or
# CMSIS-RTOS, lwIP's BSD sockets or netconn, web files in memory or on the
# SD card; its program source is src/web[_cmsis]_<board>.cpp.
function(tovrin_webdemo name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CMSIS;SOCKET;SD" "BOARD;DEMO" "")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_BOARD MATCHES "^(P407|DISC)$" OR NOT arg_DEMO)
    message(FATAL_ERROR "tovrin_webdemo(<name> BOARD P407|DISC DEMO <n> [CMSIS] [SOCKET] [SD])")
  endif()
  string(TOLOWER "${arg_BOARD}" board)
  set(defines OS_DEMO=${arg_DEMO})
  set(main "${TOVRIN_ROOT}/src/web_${board}.cpp")
  set(heap 24576)
  set(hooks "${TOVRIN_ROOT}/kernel/Tovrin_FatFS_syscall.cpp")
  if(arg_CMSIS)
    list(APPEND defines OS_CMSIS_RTOS)
    set(main "${TOVRIN_ROOT}/src/web_cmsis_${board}.cpp")
    set(heap 4096)
    set(hooks "${TOVRIN_ROOT}/kernel/CMSIS_FatFS_syscall.cpp")
  endif()
  tovrin_kernel(${name}_kernel DEFINES ${defines})
  set(socket "")
  if(arg_SOCKET)
    set(socket SOCKET)
  endif()
  tovrin_lwip(${name}_lwip KERNEL ${name}_kernel ${socket})
  tovrin_image(${name} KERNEL ${name}_kernel BOARD ${arg_BOARD} HEAP ${heap}
    SOURCES ${main} "${TOVRIN_ROOT}/src/WebDemo.cpp" "${TOVRIN_ROOT}/src/CGI_SSI.cpp"
      "${TOVRIN_ROOT}/src/rtc_clock.cpp")
  target_link_libraries(${name} PRIVATE ${name}_lwip)
  tovrin_net(${name} BOARD ${arg_BOARD})
  if(arg_SD)
    tovrin_web(${name} LWIP ${name}_lwip)
    target_sources(${name} PRIVATE ${hooks} "${TOVRIN_ROOT}/src/fattime.cpp")
    if(arg_BOARD STREQUAL "P407")
      target_sources(${name} PRIVATE "${TOVRIN_ROOT}/STM32_P407/stm32_p407_sd_ll_spi.cpp"
        "${TOVRIN_ROOT}/STM32_P407/stm32_p407_sd_spi_mode.cpp" "${TOVRIN_ROOT}/src/diskio_STM32_P407.cpp")
    else()
      target_sources(${name} PRIVATE "${TOVRIN_ROOT}/STM32F4_DISC/stm32f4_discovery_sdio_sd.cpp"
        "${TOVRIN_ROOT}/src/diskio_STM32F4_DISC.cpp")
    endif()
    target_link_libraries(${name} PRIVATE tovrin_fat)
  else()
    tovrin_web(${name} LWIP ${name}_lwip FILES webdemo_site)
  endif()
  tovrin_webdemo_tests(${name})
endfunction()

# The load benchmark (tools/web-bench) run briefly over one image per front
# end: every request of 2 and 16 clients at once gets its whole answer, none
# is refused or reset; its figures are not judged. Its CTest time-out lies
# beyond the bench's own guards (a request's 130 s, each image's load 150 s
# whatever the host's load), which end the program and remove the namespace.
tovrin_e2e_test(web_bench.brief
  COMMAND /usr/bin/python3 "${TOVRIN_ROOT}/tools/web-bench" --build-dir "${CMAKE_BINARY_DIR}"
          --images demo11_p407,demo10_disc --largest 10 --clients 2,16 --per-client 10 --time-limit 150)
if(NOT TOVRIN_FIRMWARE AND NOT TOVRIN_SANITIZE)
  set_tests_properties(web_bench.brief PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
