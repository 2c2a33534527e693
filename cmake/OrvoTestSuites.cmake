# Registers a Google Test program with CTest: one CTest entry per test suite, run in one process,
# or with PER_CASE one entry per test case. Starting a sanitized Qt program costs about a third of a
# CPU-second; most suites run all their cases in less, so one process per case cost more than the
# tests themselves. Programs whose cases each start whole programs or servers, and suites named
# *EndToEnd* (a private desktop per case), keep one entry per case, so that ctest -j spreads them,
# a retry repeats only the case that failed and no process-wide object outlives its desktop. In a
# PER_CASE program, the suites matched by WHOLE_SUITES (a regular expression) share no process-wide
# state between their cases and start nothing: each runs as one entry.
#
# The tests are listed after each link (the program is asked with --gtest_list_tests), so adding a
# test needs no new configure run.
#
#   orvo_add_gtest(<target> [PER_CASE [WHOLE_SUITES <regex>]] [TIMEOUT <seconds>] [ENVIRONMENT <VAR=value>...])
set(ORVO_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/OrvoListTestSuites.cmake)

function(orvo_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PER_CASE" "TIMEOUT;WHOLE_SUITES" "ENVIRONMENT")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set(per_case OFF)
  if(arg_PER_CASE)
    set(per_case ON)
  endif()
  # A list cannot cross the command line as one argument; the listing script splits it again.
  string(REPLACE ";" "|" environment "${arg_ENVIRONMENT}")
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${ctest_file}
    COMMAND ${CMAKE_COMMAND}
      -DEXECUTABLE=$<TARGET_FILE:${target}>
      -DOUTPUT=${ctest_file}
      -DWORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
      -DPER_CASE=${per_case}
      -DWHOLE_SUITES=${arg_WHOLE_SUITES}
      -DTIMEOUT=${arg_TIMEOUT}
      -DENVIRONMENT=${environment}
      -P ${ORVO_TEST_SUITES_SCRIPT}
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  # A change of the listing relinks, so the entries are written again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ORVO_TEST_SUITES_SCRIPT})
endfunction()
