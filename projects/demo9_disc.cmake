# Demo 9 on the STM32F4-Discovery: the file system shell on the SD card
# behind the SDIO interface (tovrin_demo9 and the shared sources in
# demo9_p407.cmake).
tovrin_demo9(demo9_disc BOARD DISC
  SOURCES
    ${TOVRIN_ROOT}/src/demo9_disc.cpp
    ${TOVRIN_ROOT}/src/diskio_STM32F4_DISC.cpp
    ${TOVRIN_ROOT}/STM32F4_DISC/stm32f4_discovery.cpp
    ${TOVRIN_ROOT}/STM32F4_DISC/stm32f4_discovery_sdio_sd.cpp)

# The same shell over SDIO on the host: start-up, ls, cp, du and perf; and
# in real time, commands on a card pulled out failing within a bound of wall
# time.
foreach(case board pulled)
  tovrin_e2e_test(demo9_disc.${case}
    COMMAND /usr/bin/python3 "${TOVRIN_ROOT}/tests/e2e/demo9/shell_host.py" "$<TARGET_FILE:demo9_disc>" ${case})
endforeach()
