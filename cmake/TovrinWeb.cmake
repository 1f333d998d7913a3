# The web server: tovrin_webfiles() and tovrin_web().
include_guard(GLOBAL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# tovrin_webfiles(<stem> MANIFEST <file>)
#
# The stored web files of a site (web/webfiles.py): the memory file system's
# records in <binary dir>/<stem>.cpp and the same files as the SD card holds
# them below <binary dir>/<stem>/, remade when the manifest or a source
# changes (the generator writes what it read as a depfile). Sets
# <stem>_SOURCE and <stem>_TREE in the caller's scope and makes the target
# <stem>, which builds both.
function(tovrin_webfiles stem)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MANIFEST" "")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_MANIFEST)
    message(FATAL_ERROR "tovrin_webfiles(<stem> MANIFEST <file>)")
  endif()
  cmake_path(ABSOLUTE_PATH arg_MANIFEST BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${stem}")
  set(gen "${TOVRIN_ROOT}/web/webfiles.py")
  add_custom_command(OUTPUT "${out}.cpp"
    COMMAND "${Python3_EXECUTABLE}" "${gen}" "${arg_MANIFEST}" --cpp "${out}.cpp" --tree "${out}"
            --depfile "${out}.d"
    DEPENDS "${gen}" "${arg_MANIFEST}"
    DEPFILE "${out}.d"
    COMMENT "Stored web files of ${arg_MANIFEST}"
    VERBATIM)
  add_custom_target(${stem} DEPENDS "${out}.cpp")
  set(${stem}_SOURCE "${out}.cpp" PARENT_SCOPE)
  set(${stem}_TREE "${out}" PARENT_SCOPE)
endfunction()

# tovrin_web(<target> LWIP <lwip-lib> [FILES <webfiles-stem>])
#
# Adds the web server to a program or test: the page engine, the front end
# of the lwIP library's API (BSD sockets when it was built with SOCKET, else
# netconn) and the page store: the memory file system with the records of
# FILES (made by tovrin_webfiles), or, without FILES, volume "0" of the SD
# card, for which the target links the FAT library and the storage.
function(tovrin_web target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LWIP;FILES" "")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_LWIP)
    message(FATAL_ERROR "tovrin_web(<target> LWIP <lwip-lib> [FILES <webfiles-stem>])")
  endif()
  get_target_property(lwip_defines ${arg_LWIP} INTERFACE_COMPILE_DEFINITIONS)
  if("LWIP_SOCKET=1" IN_LIST lwip_defines)
    set(front httpserver-socket)
  else()
    set(front httpserver-netconn)
  endif()
  set(src "${TOVRIN_ROOT}/src")
  target_sources(${target} PRIVATE "${src}/WebServer.cpp" "${src}/WebServerSsi.cpp" "${src}/WebServerTasks.cpp"
    "${src}/WebFiles.cpp" "${src}/httpserver-common.cpp" "${src}/${front}.cpp")
  if(arg_FILES)
    target_sources(${target} PRIVATE "${src}/fs.cpp" "${CMAKE_CURRENT_BINARY_DIR}/${arg_FILES}.cpp")
    add_dependencies(${target} ${arg_FILES})
  else()
    target_compile_definitions(${target} PRIVATE WEB_FILES_SD=1)
  endif()
  target_include_directories(${target} PRIVATE "${src}")
  target_link_libraries(${target} PRIVATE ${arg_LWIP})
endfunction()
