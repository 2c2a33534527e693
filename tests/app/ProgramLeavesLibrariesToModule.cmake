# The program links none of the libraries LIBRARIES matches: they come with one of its modules,
# loaded when first needed. The module links them, and carries no copy of what the program has.
#   cmake -DPROGRAM=<orvo> -DMODULE=<module> -DLIBRARIES=<pattern of names> -DMODULE_LINKS=<one of them>
#         -DPROGRAM_SYMBOL=<a symbol only the program defines> -P ProgramLeavesLibrariesToModule.cmake
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d -W ${PROGRAM} OUTPUT_VARIABLE program RESULT_VARIABLE status)
if(status)
  message(FATAL_ERROR "readelf could not read ${PROGRAM}")
endif()
if(program MATCHES "\\[(${LIBRARIES})[^]]*\\.so[^]]*\\]")
  message(FATAL_ERROR "${PROGRAM} links ${CMAKE_MATCH_1}; only ${MODULE} may")
endif()
execute_process(COMMAND ${READELF} -d -W ${MODULE} OUTPUT_VARIABLE module RESULT_VARIABLE status)
if(status OR NOT module MATCHES "\\[${MODULE_LINKS}\\.so")
  message(FATAL_ERROR "${MODULE} does not link ${MODULE_LINKS}")
endif()
# The program's state is the program's: a second one in the module would be a second program.
execute_process(COMMAND ${READELF} --dyn-syms -W ${MODULE} OUTPUT_VARIABLE symbols)
string(REGEX MATCH "[^\n]* [0-9]+ ${PROGRAM_SYMBOL}\n" defined "${symbols}")
if(defined)
  message(FATAL_ERROR "${MODULE} defines its own ${PROGRAM_SYMBOL}")
endif()
