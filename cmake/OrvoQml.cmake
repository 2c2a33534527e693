# One way to add an interface module: a static QML module (URI Orvo.<Name>) whose views are loaded
# by URL (qrc:/Orvo/<Name>/...; Qt 6.4 cannot load by module name).
#
# Static, so no linker flag can drop it: its resources are object files linked into every program
# that links the module, and the program imports the module's plugin by name
# (Q_IMPORT_QML_PLUGIN(Orvo_<Name>Plugin)), which links the plugin and its type registrations. A
# program whose module is missing does not link.
#
#   orvo_add_qml_module(<target> URI <uri> QML_FILES <files...> [RESOURCES <files...>])
function(orvo_add_qml_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "URI" "QML_FILES;RESOURCES")
  string(REPLACE "." "/" module_path "${arg_URI}")
  qt_add_qml_module(${target}
    URI ${arg_URI}
    VERSION 1.0
    STATIC
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml/${module_path}
    QML_FILES ${arg_QML_FILES}
    RESOURCES ${arg_RESOURCES})
  target_link_libraries(${target} PUBLIC Qt6::Quick)
  # Linking the module links its plugin, which the program imports by name.
  target_link_libraries(${target} INTERFACE ${target}plugin)
endfunction()

# One way to add a Qt Quick test of an interface module: a runner program (its setup object gives
# the views their bridges) over the tst_*.qml files of QML_DIR, one CTest entry, drawn in software
# without a display. ORVO_RENDER_DIR is <build folder>/renders, where the tests leave the PNG
# images of the views they render through the one render helper (tests/support/quick/QuickRender.h,
# `import OrvoTest`; the runner installs it with QuickRender::install(engine, ORVO_RENDER_DIR)).
#
#   orvo_add_quick_test(<name> SOURCES <runner sources...> QML_DIR <dir> LIBRARIES <libraries...>
#                       [TIMEOUT <seconds>])
function(orvo_add_quick_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "QML_DIR;TIMEOUT" "SOURCES;LIBRARIES")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  find_package(Qt6 REQUIRED COMPONENTS QuickTest)
  add_executable(test_${name} ${arg_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${arg_LIBRARIES} orvo_quick_render Qt6::QuickTest)
  target_compile_definitions(test_${name} PRIVATE
    QUICK_TEST_SOURCE_DIR="${arg_QML_DIR}"
    ORVO_RENDER_DIR="${CMAKE_CURRENT_BINARY_DIR}/renders")
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/renders)
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ORVO_TEST_ENV}" TIMEOUT ${arg_TIMEOUT})
endfunction()
