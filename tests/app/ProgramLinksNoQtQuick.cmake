# The program links none of Qt Quick, Qml or Qt Quick Controls: they come with its interface module,
# loaded on the first window. The module links them, and carries no copy of what the program has.
#   cmake -DPROGRAM=<orvo> -DMODULE=<interface module> -P ProgramLinksNoQtQuick.cmake
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d -W ${PROGRAM} OUTPUT_VARIABLE program RESULT_VARIABLE status)
if(status)
  message(FATAL_ERROR "readelf could not read ${PROGRAM}")
endif()
if(program MATCHES "libQt6(Quick|Qml|QuickControls2|QmlModels)[A-Za-z0-9]*\\.so")
  message(FATAL_ERROR "${PROGRAM} links ${CMAKE_MATCH_0}; only the interface module may")
endif()
execute_process(COMMAND ${READELF} -d -W ${MODULE} OUTPUT_VARIABLE module RESULT_VARIABLE status)
if(status OR NOT module MATCHES "libQt6Quick\\.so")
  message(FATAL_ERROR "${MODULE} does not link Qt Quick")
endif()
# The application state is the program's: a second one in the module would be a second program.
execute_process(COMMAND ${READELF} --dyn-syms -W ${MODULE} OUTPUT_VARIABLE symbols)
string(REGEX MATCH "[^\n]* [0-9]+ _ZN4orvo8AppState6sharedEv\n" defined "${symbols}")
if(defined)
  message(FATAL_ERROR "${MODULE} defines its own AppState::shared()")
endif()
