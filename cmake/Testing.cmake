include(GoogleTest)

# One test program per subsystem folder; its tests are named "<folder>.<Suite>.<Test>" so that
# `ctest -R <folder>` selects one subsystem.
function(zv_test_program folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT _srcs)
    return()
  endif()
  add_executable(tests_${folder} ${_srcs})
  target_link_libraries(tests_${folder} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(tests_${folder} TEST_PREFIX "${folder}." DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "ZV_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endfunction()
