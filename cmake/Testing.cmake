# Tests: gtest programs registered with ctest, one ctest test per program, each
# writing a gtest XML report that scripts/test-all.sh counts. Windows test
# programs run under Wine (64-bit only; the i686 ones are linked, never run).
# A watcher-only build (a Mac) needs no test framework unless asked for one.
if(QUORVEX_MAC_WATCHER_ONLY)
  set(_qv_tests_default OFF)
else()
  set(_qv_tests_default ON)
endif()
option(QUORVEX_TESTS "Build the tests" ${_qv_tests_default})
if(NOT QUORVEX_TESTS)
  return()
endif()
enable_testing()

if(WIN32)
  find_package(GTest CONFIG REQUIRED)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QUORVEX_RUN_TESTS ON)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/harness/wine-run.sh --wine-dir ${CMAKE_BINARY_DIR}/wine)
  else()
    set(QUORVEX_RUN_TESTS OFF)
  endif()
else()
  find_package(GTest REQUIRED)
  set(QUORVEX_RUN_TESTS ON)
endif()
# A test that binds fixed addresses or ports (the simulator's) runs in a
# network of its own: natively a namespace per test, under Wine the namespace
# of the prefix's wineserver, where the test's native helpers join it.
if(WIN32)
  set(QUORVEX_TEST_NET ${CMAKE_SOURCE_DIR}/tests/harness/test-net.sh wine ${CMAKE_BINARY_DIR}/wine)
else()
  set(QUORVEX_TEST_NET ${CMAKE_SOURCE_DIR}/tests/harness/test-net.sh own)
endif()
# The Linux build of the same tree, for Windows tests that talk to a native
# helper program (such as the base-unit simulator).
set(QUORVEX_NATIVE_BUILD_DIR "" CACHE PATH "Linux build directory of this tree")
set(QUORVEX_TEST_REPORTS ${CMAKE_BINARY_DIR}/test-reports)
file(MAKE_DIRECTORY ${QUORVEX_TEST_REPORTS})
# The report path as the test program sees it: a Windows program under Wine
# needs the drive that maps the Linux root, or gtest silently writes nothing.
if(WIN32)
  set(QUORVEX_REPORT_ARG_DIR "Z:${QUORVEX_TEST_REPORTS}")
else()
  set(QUORVEX_REPORT_ARG_DIR "${QUORVEX_TEST_REPORTS}")
endif()
# Every gtest program must leave its report: scripts/count-tests.py fails a
# program that passed without one (it ran no test).
set(QUORVEX_GTEST_PROGRAMS ${CMAKE_BINARY_DIR}/gtest-programs.txt)
file(WRITE ${QUORVEX_GTEST_PROGRAMS} "")

# Under Wine a program still running at its test's TIMEOUT has the stack of
# every thread printed by tests/harness/wine-run.sh, then ends; ctest's own
# time-out, which kills without a word, comes two minutes later. Runs at the
# end of each directory that made tests, over all its tests.
function(quorvex_wine_run_limits)
  get_directory_property(_tests TESTS)
  foreach(_test IN LISTS _tests)
    get_test_property(${_test} TIMEOUT _timeout)
    if(NOT _timeout)
      continue()
    endif()
    get_test_property(${_test} ENVIRONMENT _env)
    if(NOT _env)
      set(_env "")
    endif()
    list(APPEND _env QV_WINE_RUN_LIMIT=${_timeout})
    math(EXPR _backstop "${_timeout} + 120")
    set_tests_properties(${_test} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT ${_backstop})
  endforeach()
endfunction()
function(_quorvex_defer_wine_run_limits)
  get_directory_property(_deferred QUORVEX_WINE_RUN_LIMITS)
  if(WIN32 AND QUORVEX_RUN_TESTS AND NOT _deferred)
    set_directory_properties(PROPERTIES QUORVEX_WINE_RUN_LIMITS ON)
    cmake_language(DEFER CALL quorvex_wine_run_limits)
  endif()
endfunction()

# quorvex_gtest_report_arg(name out-var): the --gtest_output argument for a
# ctest test that runs a gtest program, registered as one that must report.
function(quorvex_gtest_report_arg name out)
  _quorvex_defer_wine_run_limits()
  file(APPEND ${QUORVEX_GTEST_PROGRAMS} "${name}\n")
  set(${out} "--gtest_output=xml:${QUORVEX_REPORT_ARG_DIR}/${name}.xml" PARENT_SCOPE)
endfunction()

# quorvex_test(name SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [OWN_NET])
# OWN_NET: the program binds fixed addresses or ports (Windows programs are
# in their prefix's network anyway).
function(quorvex_test name)
  cmake_parse_arguments(T "OWN_NET" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  quorvex_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(QUORVEX_RUN_TESTS)
    quorvex_gtest_report_arg(${name} _report)
    if(T_OWN_NET AND NOT WIN32)
      add_test(NAME ${name} COMMAND ${QUORVEX_TEST_NET} $<TARGET_FILE:${name}> ${_report})
    else()
      add_test(NAME ${name} COMMAND ${name} ${_report})
    endif()
    # Under Wine a wait that never ends is caught at 150 s with every
    # thread's stack (see quorvex_wine_run_limits).
    if(WIN32)
      set(_timeout 150)
    else()
      set(_timeout 300)
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${_timeout})
    if(T_ENV)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
    endif()
    if(WIN32)
      set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
    endif()
  endif()
endfunction()
