# GoogleTest: the packaged build on Linux; built from Debian's sources with the cross compiler for the
# Windows lane.
if(WIN32)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# One test executable per folder of tests/: its *.cpp files plus those of its linux/ or windows/
# subfolder for the current operating system.
function(kelvor_test_suite name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  set(dir "${CMAKE_SOURCE_DIR}/tests/${ARG_DIR}")
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/${KELVOR_OS}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  # Test data is read from the source tree only, never from beside the checkout.
  target_compile_definitions(${name} PRIVATE KELVOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(WIN32)
    target_link_options(${name} PRIVATE -static)
  endif()
  # The unit suites carry the label "unit" and are gathered into the target kelvor_unit_suites, so
  # that the sanitizer lane builds and runs these and nothing else.
  set_property(GLOBAL APPEND PROPERTY KELVOR_UNIT_SUITES ${name})
  gtest_discover_tests(${name} TEST_PREFIX "${ARG_DIR}/" DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 300 LABELS unit)
endfunction()

# Suites that run the stand-in wsl.exe find it beside themselves (Windows builds only).
function(kelvor_wsl_standin_beside suite)
  if(WIN32 AND TARGET ${suite})
    add_dependencies(${suite} kelvor_wsl_standin)
    add_custom_command(TARGET ${suite} POST_BUILD
                       COMMAND "${CMAKE_COMMAND}" -E copy_if_different $<TARGET_FILE:kelvor_wsl_standin>
                               $<TARGET_FILE_DIR:${suite}>)
  endif()
endfunction()
