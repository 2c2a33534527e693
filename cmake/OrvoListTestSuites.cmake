# Run after a test program links (cmake/OrvoTestSuites.cmake): asks it for its tests and writes the
# CTest entries to OUTPUT. Inputs: EXECUTABLE, OUTPUT, WORKING_DIRECTORY, PER_CASE, WHOLE_SUITES
# (suites that run as one entry even where PER_CASE is set), TIMEOUT, ENVIRONMENT (entries separated
# by "|").
execute_process(
  COMMAND "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 120
  RESULT_VARIABLE result
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "${EXECUTABLE} could not list its tests (${result}):\n${listing}\n${errors}")
endif()

string(REPLACE "|" ";" environment "${ENVIRONMENT}")
# A run whose cases were all skipped ends with status 77 (tests/support/TestEnvironment.h); a
# failed case always fails the entry.
string(CONCAT properties
  "WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] TIMEOUT ${TIMEOUT} "
  "SKIP_RETURN_CODE 77 ENVIRONMENT [==[${environment}]==]")

set(content "")
set(suite "")
set(suite_has_cases OFF)
set(suite_per_case OFF)
macro(add_entry name filter)
  string(APPEND content
    "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES ${properties})\n")
endmacro()
macro(close_suite)
  if(NOT suite_per_case AND suite_has_cases)
    add_entry("${suite}" "${suite}.*")
  endif()
endmacro()

# The listing reads "Suite.\n  Case\n  Case\n", parameterised ones with "  # GetParam() = ..." after
# a name. Disabled tests are listed but never run.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    close_suite()
    set(suite "${CMAKE_MATCH_1}")
    set(suite_has_cases OFF)
    set(suite_per_case ${PER_CASE})
    if(suite MATCHES "EndToEnd")
      set(suite_per_case ON)
    elseif(NOT WHOLE_SUITES STREQUAL "" AND suite MATCHES "${WHOLE_SUITES}")
      set(suite_per_case OFF)
    endif()
  elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
    set(case "${CMAKE_MATCH_1}")
    if(suite MATCHES "(^|/)DISABLED_" OR case MATCHES "^DISABLED_")
      continue()
    endif()
    set(suite_has_cases ON)
    if(suite_per_case)
      add_entry("${suite}.${case}" "${suite}.${case}")
    endif()
  endif()
endforeach()
close_suite()

file(WRITE "${OUTPUT}" "${content}")
