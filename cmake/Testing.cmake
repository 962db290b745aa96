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

# Window tests take a Wine desktop for themselves (RESOURCE_LOCK
# wine_desktop, and a run of the main program its single-instance mutex,
# quorvex_main_instance): ctest hands each one of the desktops beside the
# prefix's own (copies of the prefix, each with its own display, wineserver
# and network; see tests/harness/wine-setup.sh), as many at once as there are
# desktops. The prefix's own desktop runs the other Windows tests, whose
# windows come and go: one that came in front of a touch test's window took
# its clicks and keys. One desktop per three cores, at least two (the window
# tests wait far more than they compute: on two cores a second desktop took
# the Windows tests from 1,090 to 747 s, all passing), at most three.
if(WIN32 AND QUORVEX_RUN_TESTS)
  execute_process(COMMAND nproc OUTPUT_VARIABLE _qv_cores OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _qv_nproc_rc)
  if(NOT _qv_nproc_rc EQUAL 0 OR NOT _qv_cores MATCHES "^[0-9]+$")
    set(_qv_cores 1)
  endif()
  math(EXPR _qv_desktops "${_qv_cores} / 3")
  if(_qv_desktops LESS 2)
    set(_qv_desktops 2)
  elseif(_qv_desktops GREATER 3)
    set(_qv_desktops 3)
  endif()
  set(QUORVEX_WINE_DESKTOPS ${_qv_desktops} CACHE STRING "Wine desktops the window tests share out (1: one at a time)")
  if(NOT QUORVEX_WINE_DESKTOPS MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "QUORVEX_WINE_DESKTOPS must be 1 or more")
  endif()
  set(_qv_ids "")
  foreach(_k RANGE 1 ${QUORVEX_WINE_DESKTOPS})
    list(APPEND _qv_ids "{\"id\": \"${_k}\", \"slots\": 1}")
  endforeach()
  list(JOIN _qv_ids ", " _qv_ids)
  file(WRITE ${CMAKE_BINARY_DIR}/wine-desktops.json
       "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"desktops\": [${_qv_ids}]}]}\n")
  set(CTEST_RESOURCE_SPEC_FILE ${CMAKE_BINARY_DIR}/wine-desktops.json)
endif()

# Under Wine a program still running at its test's TIMEOUT has the stack of
# every thread printed by tests/harness/wine-run.sh, then ends; ctest's own
# time-out, which kills without a word, comes two minutes later. And a test
# that takes the desktop or the main program's mutex takes one of the
# desktops beside the prefix's own instead. Runs at the end of each directory
# that made tests, over all its tests.
function(quorvex_wine_run_limits)
  get_directory_property(_tests TESTS)
  foreach(_test IN LISTS _tests)
    get_test_property(${_test} RESOURCE_LOCK _locks)
    if(_locks AND ("wine_desktop" IN_LIST _locks OR "quorvex_main_instance" IN_LIST _locks))
      list(REMOVE_ITEM _locks wine_desktop quorvex_main_instance)
      set_tests_properties(${_test} PROPERTIES RESOURCE_LOCK "${_locks}" RESOURCE_GROUPS "desktops:1")
    endif()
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

# Signed test programs (Windows). Two throw-away code-signing certificates,
# made with openssl when the tree is configured: "ours" in the name of
# QUORVEX_CODE_PUBLISHER, the signer the programs under test trust (the win64
# preset sets it to a test name; a release build passes the real one), and
# "other" in someone else's. They are made again when the setting changes.
if(WIN32)
  set(QUORVEX_TEST_SIGNING_DIR ${CMAKE_BINARY_DIR}/test-signing)
  file(MAKE_DIRECTORY ${QUORVEX_TEST_SIGNING_DIR})
  # In a subject "/" separates the fields; one in a name is escaped.
  string(REPLACE "/" "\\/" _qv_ours_cn "${QUORVEX_CODE_PUBLISHER}")
  foreach(_qv_signer IN ITEMS "ours|${_qv_ours_cn}" "other|Someone Else")
    string(REPLACE "|" ";" _qv_signer "${_qv_signer}")
    list(GET _qv_signer 0 _qv_name)
    list(GET _qv_signer 1 _qv_cn)
    set(_qv_base ${QUORVEX_TEST_SIGNING_DIR}/${_qv_name})
    set(_qv_made "")
    if(EXISTS ${_qv_base}.pem AND EXISTS ${_qv_base}.key AND EXISTS ${_qv_base}.cn)
      file(READ ${_qv_base}.cn _qv_made)
    endif()
    if(NOT _qv_made STREQUAL _qv_cn)
      execute_process(
        COMMAND openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=${_qv_cn}"
                -addext "extendedKeyUsage=codeSigning" -keyout ${_qv_base}.key -out ${_qv_base}.pem
        RESULT_VARIABLE _qv_rc OUTPUT_QUIET ERROR_VARIABLE _qv_err)
      if(NOT _qv_rc EQUAL 0)
        message(FATAL_ERROR "openssl could not make the test certificate ${_qv_name}: ${_qv_err}")
      endif()
      file(WRITE ${_qv_base}.cn "${_qv_cn}")
    endif()
  endforeach()
  find_program(QUORVEX_OSSLSIGNCODE osslsigncode REQUIRED)

  # quorvex_signed_copies(<target> <file name> <dir> <out-var>): the target's
  # file three times, as <dir>/ours/<file name> (signed with our certificate),
  # <dir>/other/<file name> (signed by someone else) and
  # <dir>/unsigned/<file name>; <out-var> gets the three paths in that order.
  function(quorvex_signed_copies target name dir out)
    set(_files ${dir}/ours/${name} ${dir}/other/${name} ${dir}/unsigned/${name})
    set(_sign ${QUORVEX_OSSLSIGNCODE} sign -h sha256 -in ${dir}/unsigned/${name})
    add_custom_command(OUTPUT ${_files}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/ours ${dir}/other ${dir}/unsigned
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${dir}/unsigned/${name}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${dir}/ours/${name} ${dir}/other/${name}
      COMMAND ${_sign} -certs ${QUORVEX_TEST_SIGNING_DIR}/ours.pem -key ${QUORVEX_TEST_SIGNING_DIR}/ours.key
              -out ${dir}/ours/${name}
      COMMAND ${_sign} -certs ${QUORVEX_TEST_SIGNING_DIR}/other.pem -key ${QUORVEX_TEST_SIGNING_DIR}/other.key
              -out ${dir}/other/${name}
      DEPENDS ${target} ${QUORVEX_TEST_SIGNING_DIR}/ours.pem ${QUORVEX_TEST_SIGNING_DIR}/other.pem
      COMMENT "Signing test copies of ${name}"
      VERBATIM)
    set(${out} ${_files} PARENT_SCOPE)
  endfunction()
endif()
