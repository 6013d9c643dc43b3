# bootlayer_add_test(NAME [LIBS ...]): one test executable per test folder, built from every
# .cpp in the calling folder, each case discovered as its own ctest entry (own process).
function(bootlayer_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(target test_${name})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE bootlayer_testcommon ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main bootlayer_warnings)
  gtest_discover_tests(${target}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${name})
endfunction()
