# bootlayer_add_fuzzer(NAME SOURCES ... [LIBS ...]): a libFuzzer harness fuzz_<NAME> built from the
# given sources, and a ctest entry fuzz.<NAME> (label "fuzz") that runs it for
# BOOTLAYER_FUZZ_SECONDS over a scratch copy of fuzz/<NAME>/corpus (the seeds stay unchanged).
# Every harness joins the target bootlayer_fuzzers.
set(BOOTLAYER_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz harness runs under ctest")

if(NOT TARGET bootlayer_fuzzers)
  add_custom_target(bootlayer_fuzzers)
endif()

function(bootlayer_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(STATUS "fuzz_${name}: skipped (libFuzzer needs clang)")
    return()
  endif()
  set(target fuzz_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} bootlayer_warnings)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/fuzz)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  add_dependencies(bootlayer_fuzzers ${target})

  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/corpus)
  set(artifacts ${CMAKE_CURRENT_BINARY_DIR}/artifacts/)
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND}
      -DFUZZER=$<TARGET_FILE:${target}> -DSEEDS=${seeds} -DWORK=${work} -DARTIFACTS=${artifacts}
      -DSECONDS=${BOOTLAYER_FUZZ_SECONDS}
      -P ${PROJECT_SOURCE_DIR}/cmake/BootlayerFuzzRun.cmake)
  math(EXPR limit "${BOOTLAYER_FUZZ_SECONDS} + 120")
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT ${limit})
endfunction()
