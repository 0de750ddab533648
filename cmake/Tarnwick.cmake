# Shared build rules: warnings for our own code, sanitizers, test registration.

if(TARNWICK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Every source is compiled with -pthread (it defines _REENTRANT). Some packages' flags add it to the
# targets that use them, and a precompiled header is valid only where it is set alike.
add_compile_options(-pthread)

# Debug information of optimised builds. Line tables are enough for backtraces and sanitizer
# reports and cost far less compile and link time than full information; set -g for a debugger.
set(TARNWICK_DEBUG_INFO "-g1" CACHE STRING "Debug information flag of RelWithDebInfo builds")
add_compile_options("$<$<CONFIG:RelWithDebInfo>:${TARNWICK_DEBUG_INFO}>")

# Test code (test binaries, fuzz targets and their fixture libraries) checks the libraries, which
# keep the build type's optimisation; -O1 compiles it in about half the time -O2 takes.
set(TARNWICK_TEST_OPTIMIZE "-O1" CACHE STRING "Optimisation flag of test code in optimised builds")
# GCC 12's flow-based warnings misfire on inlined std::string copies and on values kept in
# std::variant and std::optional, depending on what was inlined where (test bodies at -O1 are full
# of them). They stay warnings in our libraries and are off in test code; AddressSanitizer and
# UndefinedBehaviorSanitizer check the real bounds and values.
set(gcc12_flow_warnings array-bounds stringop-overflow stringop-overread restrict maybe-uninitialized)
list(TRANSFORM gcc12_flow_warnings PREPEND -Wno-error= OUTPUT_VARIABLE TARNWICK_GCC12_NO_ERROR)
list(TRANSFORM gcc12_flow_warnings PREPEND -Wno- OUTPUT_VARIABLE TARNWICK_GCC12_NO_WARNING)
set(gcc12 "$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>")
function(tarnwick_test_code target)
  target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:${TARNWICK_TEST_OPTIMIZE}>"
    "$<${gcc12}:${TARNWICK_GCC12_NO_WARNING}>")
endfunction()

# The linker: mold when installed (it links the many test binaries several times faster).
find_program(TARNWICK_MOLD mold)
if(TARNWICK_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Warnings as errors for our own targets only; third-party code is never compiled with them.
function(tarnwick_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
    -Wno-missing-field-initializers)
  if(TARNWICK_WERROR)
    target_compile_options(${target} PRIVATE -Werror "$<${gcc12}:${TARNWICK_GCC12_NO_ERROR}>")
  endif()
endfunction()

# The heavy headers most sources include (the standard library, {fmt}, nlohmann/json), precompiled
# once for the libraries and once, with GoogleTest and GoogleMock, for the test binaries. A shared
# precompiled header is only valid for the same flags and definitions, so each donor (made in the
# top-level CMakeLists.txt from cmake/pch_host.cpp) and every target reusing it link the same
# libraries for them.
set(TARNWICK_PCH_LIBS fmt::fmt nlohmann_json::nlohmann_json)
set(TARNWICK_PCH_HEADERS <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream> <string>
  <string_view> <thread> <unordered_map> <variant> <vector> <fmt/format.h> <nlohmann/json.hpp>)
set(TARNWICK_TEST_PCH_LIBS ${TARNWICK_PCH_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
set(TARNWICK_TEST_PCH_HEADERS ${TARNWICK_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# Unity builds: the sources of a target are compiled in batches, each one translation unit, so that
# the templates and inline functions they share are compiled once per batch instead of once per
# source (about half the compile time of a fresh build). Off for quick rebuilds while editing.
option(TARNWICK_UNITY_BUILD "Compile the sources of each target in batches" ON)
set(CMAKE_UNITY_BUILD ${TARNWICK_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)

# tarnwick_library(name SOURCES ... [SEPARATE ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [INCLUDE dir]
#                  [TEST_CODE])
# SEPARATE names sources compiled on their own, outside the batches: their file-local helpers bear
# the names of a neighbour's. TEST_CODE marks a library of test fixtures: compiled as test code,
# without the shared header.
function(tarnwick_library name)
  cmake_parse_arguments(ARG "TEST_CODE" "INCLUDE" "SOURCES;SEPARATE;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  tarnwick_warnings(${name})
  if(ARG_SEPARATE)
    set_source_files_properties(${ARG_SEPARATE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  if(ARG_TEST_CODE)
    tarnwick_test_code(${name})
  else()
    target_link_libraries(${name} PRIVATE ${TARNWICK_PCH_LIBS})
    target_precompile_headers(${name} REUSE_FROM library_pch_host)
  endif()
  if(ARG_INCLUDE)
    target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# tarnwick_test(name LABEL unit|corpus|interop|gui|xvfb|fuzz SOURCES ... LIBS ... [TIMEOUT seconds])
# One test binary is one CTest test, labelled so that runs can be chosen by label. Tests labelled
# xvfb need a display and run under xvfb-run.
# Tests run with NSF_CORPUS_DIR pointing at the shared corpus beside the checkout unless it is already set.
function(tarnwick_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  tarnwick_warnings(${name})
  tarnwick_test_code(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${TARNWICK_TEST_PCH_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_precompile_headers(${name} REUSE_FROM test_pch_host)
  set_property(GLOBAL APPEND PROPERTY TARNWICK_TESTS_${ARG_LABEL} ${name})
  # Window tests run under their own Xvfb. Without -noreset the server resets whenever its last
  # client disconnects, and a window opened during that reset fails to find the display.
  set(wrapper "")
  if(ARG_LABEL STREQUAL "xvfb")
    set(wrapper /usr/bin/xvfb-run -a -s "-screen 0 1600x1000x24 -noreset")
  endif()
  add_test(NAME ${name} COMMAND ${wrapper} $<TARGET_FILE:${name}> --gtest_brief=1
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "TARNWICK_SOURCE_DIR=${CMAKE_SOURCE_DIR};TARNWICK_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  # xvfb-run -a picks a free display number without a lock, so two window tests started at once
  # can claim the same one: the window tests take turns.
  if(ARG_LABEL STREQUAL "xvfb")
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK xvfb_display)
  endif()
endfunction()

# Fuzz targets define LLVMFuzzerTestOneInput. With TARNWICK_FUZZ (a clang build) they are real
# libFuzzer binaries run for TARNWICK_FUZZ_SECONDS; in the ordinary build they are linked with a
# replay driver that feeds the seeds and a fixed, bounded set of their mutations.
# tarnwick_fuzz(name SOURCES ... LIBS ... [SEEDS dir...])
option(TARNWICK_FUZZ "Build the fuzz targets as libFuzzer binaries (needs clang)" OFF)
if(TARNWICK_FUZZ)
  # The libraries under test are instrumented too, so that libFuzzer sees their coverage and the
  # sanitizers check their code, not only the fuzz targets' own sources.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
set(TARNWICK_FUZZ_SECONDS 20 CACHE STRING "Seconds each libFuzzer target runs under ctest")
if(TARNWICK_FUZZ)
  if(NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets)
  endif()
endif()
function(tarnwick_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  tarnwick_warnings(${name})
  tarnwick_test_code(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set_property(GLOBAL APPEND PROPERTY TARNWICK_TESTS_fuzz ${name})
  if(TARNWICK_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    add_dependencies(fuzz_targets ${name})
    set(work ${CMAKE_BINARY_DIR}/fuzz-work/${name})
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${name} COMMAND ${name} -max_total_time=${TARNWICK_FUZZ_SECONDS} -seed=1 -rss_limit_mb=4096
      -timeout=10 ${work} ${ARG_SEEDS})
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME ${name} COMMAND ${name} ${ARG_SEEDS})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 900)
endfunction()

# tarnwick_bench(name SOURCES ... LIBS ...): a Google Benchmark binary, labelled perf (never in
# the default test run; run it by hand or with `ctest -L perf`).
option(TARNWICK_BENCHMARKS "Build the benchmarks" ON)
function(tarnwick_bench name)
  if(NOT TARNWICK_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ARGS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  tarnwick_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS perf TIMEOUT 3600)
endfunction()
