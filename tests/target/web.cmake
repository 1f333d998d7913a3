# The web server under QEMU (web_serve.cpp), per kernel API and front end as
# demo 11 (native, sockets) and demo 110 (CMSIS-RTOS, netconn), with the
# test site's memory files.
tovrin_webfiles(web_target_site MANIFEST "${TOVRIN_ROOT}/tests/web/site/site.txt")

tovrin_kernel(web_serve_native_kernel DEFINES OS_DEMO=11)
tovrin_lwip(web_serve_native_lwip KERNEL web_serve_native_kernel SOCKET)
tovrin_kernel(web_serve_cmsis_kernel DEFINES OS_CMSIS_RTOS OS_DEMO=110)
tovrin_lwip(web_serve_cmsis_lwip KERNEL web_serve_cmsis_kernel)

foreach(api native cmsis)
  if(api STREQUAL "native")
    set(heap 24576)
  else()
    set(heap 4096)
  endif()
  test_image(web_serve_${api} KERNEL web_serve_${api}_kernel
    SOURCES web_serve.cpp ${TOVRIN_ROOT}/tests/support/NetLoop.cpp
    INCLUDES ${TOVRIN_ROOT}/tests/support HEAP ${heap})
  tovrin_web(web_serve_${api} LWIP web_serve_${api}_lwip FILES web_target_site)
endforeach()
