# Fuzz targets: tovrin_fuzz().
#
# The host presets compile with g++, and libFuzzer comes with clang, so each
# fuzz target is a small CMake project of its own (cmake/fuzz) that the host
# build configures and builds with clang++ (-fsanitize=fuzzer,address,
# undefined) on every build. Only the host preset builds them; host-asan and
# the firmware have none.
include_guard(GLOBAL)

# tovrin_fuzz(<name> SOURCES <...> [INCLUDES <...>] [DEFINES <...>]
#             [SEEDS <dir>] [DICT <file>] [MAX_LEN <bytes>] [RUNS <n>]
#             [DEPENDS <targets...>] [GTEST])
#
# Builds the fuzz target <name> from SOURCES (absolute paths; one of them
# defines LLVMFuzzerTestOneInput) and registers <name>.smoke in CTest (label
# sanitize): RUNS inputs (default 200000) with a fixed random seed, from the
# seed corpus SEEDS with the dictionary DICT, new inputs going to a scratch
# corpus in the build tree. A crash, a sanitizer finding, or an input that
# runs over 10 s fails it. `tools/fuzz <name>` runs the same target for
# longer, with the options written to <name>.fuzz beside it. DEPENDS names
# targets that make some of the SOURCES or the SEEDS; GTEST links GoogleTest
# (for sources shared with the unit tests).
function(tovrin_fuzz name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "GTEST" "SEEDS;DICT;MAX_LEN;RUNS" "SOURCES;INCLUDES;DEFINES;DEPENDS")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
    message(FATAL_ERROR "tovrin_fuzz(<name> SOURCES <...> ...): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(TOVRIN_FIRMWARE OR TOVRIN_SANITIZE)
    return()
  endif()
  find_program(TOVRIN_CLANGXX NAMES clang++ clang++-14 REQUIRED)
  include(ExternalProject)
  if(NOT DEFINED arg_MAX_LEN)
    set(arg_MAX_LEN 4096)
  endif()
  if(NOT DEFINED arg_RUNS)
    set(arg_RUNS 200000)
  endif()

  set(bin "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  string(REPLACE ";" "|" sources "${arg_SOURCES}")
  string(REPLACE ";" "|" includes "${arg_INCLUDES}")
  string(REPLACE ";" "|" defines "${arg_DEFINES}")
  ExternalProject_Add(${name}_build
    SOURCE_DIR "${TOVRIN_ROOT}/cmake/fuzz"
    BINARY_DIR "${bin}"
    LIST_SEPARATOR "|"
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${TOVRIN_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
               -DFUZZ_NAME=${name} -DFUZZ_SOURCES=${sources} -DFUZZ_INCLUDES=${includes}
               -DFUZZ_DEFINES=${defines} -DFUZZ_GTEST=${arg_GTEST}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS "${bin}/${name}"
    INSTALL_COMMAND ""
    DEPENDS ${arg_DEPENDS})

  set(options -timeout=10 -max_len=${arg_MAX_LEN} -rss_limit_mb=2048 -print_final_stats=1)
  if(arg_DICT)
    list(APPEND options -dict=${arg_DICT})
  endif()
  # What tools/fuzz needs to run the target the same way for longer.
  string(REPLACE ";" " " option_words "${options}")
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${name}.fuzz"
       "fuzzer='${bin}/${name}'\noptions='${option_words}'\nseeds='${arg_SEEDS}'\n")
  # The inputs it finds go to a scratch corpus of the run's own (CORPUS in
  # the command stands for it; libFuzzer writes to its first corpus), so
  # that two runs of the suite at once do not share one.
  add_test(NAME ${name}.smoke
    COMMAND sh -c "dir=\$(mktemp -d) || exit 1; trap 'rm -rf \"\$dir\"' EXIT
                   for a; do shift; if [ \"\$a\" = CORPUS ]; then a=\$dir; fi; set -- \"\$@\" \"\$a\"; done
                   \"\$@\""
            fuzz "${bin}/${name}" -runs=${arg_RUNS} -seed=1 ${options} CORPUS ${arg_SEEDS})
  # A fixed number of inputs: some 10 s alone, 55 s with the suite run twice
  # at once on a busy host.
  set_tests_properties(${name}.smoke PROPERTIES LABELS sanitize TIMEOUT 300)
endfunction()
