# One way to add an interface module: a static QML module (URI Orvo.<Name>) whose views are loaded
# by URL (qrc:/Orvo/<Name>/...; Qt 6.4 cannot load by module name) and imported by name.
#
# Static, so no linker flag can drop it: its resources are object files linked into every program
# that links the module, and the program imports the module's plugin by name
# (Q_IMPORT_QML_PLUGIN(Orvo_<Name>Plugin)), which links the plugin and its type registrations. A
# program whose module is missing does not link.
#
#   orvo_add_qml_module(<target> URI <uri> [QML_FILES <files...>] [SOURCES <C++ types...>]
#                       [RESOURCES <files...>] [RESOURCE_PREFIX <prefix>]
#                       [DEPENDENCIES <modules whose types its C++ types derive from...>])
function(orvo_add_qml_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "URI;RESOURCE_PREFIX" "QML_FILES;SOURCES;RESOURCES;DEPENDENCIES")
  string(REPLACE "." "/" module_path "${arg_URI}")
  if(NOT arg_RESOURCE_PREFIX)
    set(arg_RESOURCE_PREFIX /)
  endif()
  qt_add_qml_module(${target}
    URI ${arg_URI}
    VERSION 1.0
    STATIC
    RESOURCE_PREFIX ${arg_RESOURCE_PREFIX}
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml/${module_path}
    QML_FILES ${arg_QML_FILES}
    SOURCES ${arg_SOURCES}
    RESOURCES ${arg_RESOURCES}
    DEPENDENCIES ${arg_DEPENDENCIES})
  target_link_libraries(${target} PUBLIC Qt6::Quick)
  # Its qmldir also under the engine's own import path, so a view imports the module by name
  # (`import Orvo.<Name>`, as qmllint resolves it); the qmldir's `prefer` line points the engine
  # at the files where they are.
  if(NOT arg_RESOURCE_PREFIX STREQUAL "/qt-project.org/imports")
    qt_add_resources(${target} ${target}_import_path
      PREFIX /qt-project.org/imports/${module_path}
      BASE ${CMAKE_BINARY_DIR}/qml/${module_path}
      FILES ${CMAKE_BINARY_DIR}/qml/${module_path}/qmldir)
  endif()
  # Linking the module links its plugin, which the program imports by name.
  target_link_libraries(${target} INTERFACE ${target}plugin)
  # Linted by the tests (orvo_add_qml_lint_tests).
  set(sources "")
  foreach(file ${arg_QML_FILES})
    if(file MATCHES "\\.(qml|js)$")
      list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ORVO_QML_MODULES ${arg_URI})
  set_property(GLOBAL PROPERTY ORVO_QML_MODULE_${arg_URI}_FILES ${sources})
  set_property(GLOBAL PROPERTY ORVO_QML_MODULE_${arg_URI}_TARGET ${target})
endfunction()

# One CTest per QML module: qmllint over its files, with the build's modules on the import path, so
# every `import Orvo.<Module>` resolves by name as the engine resolves it. Every check qmllint makes
# by default fails the test, and so do unused imports: names it cannot find, types that do not
# match, ids reached from a delegate that is not bound to its file, roles a delegate does not
# declare as required properties, ids inside deferred properties. The checks it leaves off (what
# qmlcachegen cannot compile, the controls' own performance hints) say nothing about our code's
# faults. UNBOUND names files that cannot bind their components to the file (see the call): those
# run in an entry of their own, where ids reached from a component only inform. PLANTED names a file
# with an unqualified access: its entry passes only when the lint reports it as a failure.
#
#   orvo_add_qml_lint_tests([UNBOUND <files...>] [PLANTED <file>])
function(orvo_add_qml_lint_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PLANTED" "UNBOUND")
  find_program(ORVO_QMLLINT qmllint HINTS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS} /usr/lib/qt6/bin)
  if(NOT ORVO_QMLLINT)
    message(WARNING "qmllint not found: the QML modules are not linted")
    return()
  endif()
  set(options -I ${CMAKE_BINARY_DIR}/qml
      --import warning --required warning --signal warning --deprecated warning --type warning
      --property warning --alias warning --deferred-property-id warning --with warning
      --inheritance-cycle warning --unused-imports warning --multiline-strings warning)
  set(unbound_left ${arg_UNBOUND})
  get_property(modules GLOBAL PROPERTY ORVO_QML_MODULES)
  foreach(uri ${modules})
    get_property(files GLOBAL PROPERTY ORVO_QML_MODULE_${uri}_FILES)
    set(bound "")
    set(unbound "")
    foreach(file ${files})
      if(file IN_LIST arg_UNBOUND)
        list(APPEND unbound ${file})
        list(REMOVE_ITEM unbound_left ${file})
      else()
        list(APPEND bound ${file})
      endif()
    endforeach()
    if(bound)
      add_test(NAME qmllint_${uri} COMMAND ${ORVO_QMLLINT} ${options} --unqualified warning ${bound})
    endif()
    if(unbound)
      add_test(NAME qmllint_${uri}_unbound COMMAND ${ORVO_QMLLINT} ${options} --unqualified info ${unbound})
    endif()
  endforeach()
  if(unbound_left)
    message(FATAL_ERROR "UNBOUND names files of no QML module: ${unbound_left}")
  endif()
  if(arg_PLANTED)
    add_test(NAME qmllint_fails_on_a_planted_fault
      COMMAND ${ORVO_QMLLINT} ${options} --unqualified warning ${arg_PLANTED})
    set_tests_properties(qmllint_fails_on_a_planted_fault PROPERTIES
      PASS_REGULAR_EXPRESSION "Warning: [^\n]*: Unqualified access")
  endif()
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

# One way to add an interface module (a window or a family of them): its bridges, its QML views,
# its host and its Qt Quick test, declared in one place.
#
#   orvo_add_interface_module(<Name> URI Orvo.<Module>
#       BRIDGES <sources...> [BRIDGE_LIBRARIES <libraries...>]
#       QML_FILES <files...> [RESOURCES <files...>] [QML_LIBRARIES <libraries...>]
#       [HOST <sources...>] [HOST_LIBRARIES <libraries...>]
#       [QUICK_TEST <test name> RUNNER <sources...> QML_DIR <dir> [TEST_LIBRARIES <libraries...>]
#                   [TIMEOUT <seconds>]])
#
# (RUNNER and QML_DIR as absolute paths: they live under tests/.)
#
# and adds them to the program: app/ links the bridges into orvo, and the views, the host and the
# plugin import (Q_IMPORT_QML_PLUGIN) into the interface module, for every module declared here.
#
# makes
#   Orvo<Name>      the bridges: a static library without Qt Quick (QtCore, the presentation layer
#                   and BRIDGE_LIBRARIES), so their C++ tests never load it;
#   Orvo<Name>Qml   the views: a static QML module (orvo_add_qml_module) that draws with the style
#                   (Orvo.Style) and is loaded by URL, qrc:/<Module path>/qml/<View>.qml;
#   Orvo<Name>Host  the window(s) that show the views through ViewHost; only the interface module
#                   (app/) and the tests that drive real windows link it;
#   <test name>     the views under Qt Quick Test over real bridges (orvo_add_quick_test), made when
#                   the tests are: tests/<folder>/CMakeLists.txt calls orvo_add_interface_test(<test name>).
function(orvo_add_interface_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "URI;QUICK_TEST;QML_DIR;TIMEOUT"
    "BRIDGES;BRIDGE_LIBRARIES;QML_FILES;RESOURCES;QML_LIBRARIES;HOST;HOST_LIBRARIES;RUNNER;TEST_LIBRARIES")
  find_package(Qt6 REQUIRED COMPONENTS Quick QuickControls2)
  set(bridges Orvo${name})
  add_library(${bridges} STATIC ${arg_BRIDGES})
  target_link_libraries(${bridges} PUBLIC OrvoPresentation ${arg_BRIDGE_LIBRARIES})
  target_precompile_headers(${bridges} REUSE_FROM OrvoPlatform)

  orvo_add_qml_module(${bridges}Qml URI ${arg_URI} QML_FILES ${arg_QML_FILES} RESOURCES ${arg_RESOURCES})
  target_link_libraries(${bridges}Qml PUBLIC OrvoStyleQml Qt6::QuickControls2 ${arg_QML_LIBRARIES})

  if(arg_HOST)
    add_library(${bridges}Host STATIC ${arg_HOST})
    target_link_libraries(${bridges}Host PUBLIC ${bridges} ${bridges}Qml OrvoViewHost ${arg_HOST_LIBRARIES})
    target_precompile_headers(${bridges}Host REUSE_FROM OrvoPlatform)
    # The interface module's entry includes the host's headers, so that it calls the `show` a row
    # of vocabulary/ShellWindow.h names without a line of its own.
    set(headers "")
    foreach(file ${arg_HOST})
      if(file MATCHES "\\.h$")
        file(RELATIVE_PATH header ${PROJECT_SOURCE_DIR}/OrvoCore ${CMAKE_CURRENT_SOURCE_DIR}/${file})
        list(APPEND headers ${header})
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY ORVO_INTERFACE_MODULE_${name}_HOST_HEADERS ${headers})
  endif()
  set_property(GLOBAL APPEND PROPERTY ORVO_INTERFACE_MODULES ${name})
  set_property(GLOBAL PROPERTY ORVO_INTERFACE_MODULE_${name}_URI ${arg_URI})

  if(arg_QUICK_TEST)
    if(NOT arg_TIMEOUT)
      set(arg_TIMEOUT 300)
    endif()
    set_property(GLOBAL PROPERTY ORVO_INTERFACE_TEST_${arg_QUICK_TEST}_DIR ${arg_QML_DIR})
    set_property(GLOBAL PROPERTY ORVO_INTERFACE_TEST_${arg_QUICK_TEST}_TIMEOUT ${arg_TIMEOUT})
    set_property(GLOBAL PROPERTY ORVO_INTERFACE_TEST_${arg_QUICK_TEST}_RUNNER ${arg_RUNNER})
    set_property(GLOBAL PROPERTY ORVO_INTERFACE_TEST_${arg_QUICK_TEST}_LIBRARIES
      ${bridges} ${bridges}Qml OrvoViewHost ${arg_TEST_LIBRARIES})
  endif()
endfunction()

# Makes the Qt Quick test an interface module declared, in the calling folder of tests/ (whose build
# folder gets its renders/).
function(orvo_add_interface_test test)
  foreach(part DIR TIMEOUT RUNNER LIBRARIES)
    get_property(${part} GLOBAL PROPERTY ORVO_INTERFACE_TEST_${test}_${part})
  endforeach()
  if(NOT DIR)
    message(FATAL_ERROR "no interface module declares the Qt Quick test ${test}")
  endif()
  orvo_add_quick_test(${test} SOURCES ${RUNNER} QML_DIR ${DIR} LIBRARIES ${LIBRARIES} TIMEOUT ${TIMEOUT})
endfunction()

# The libraries Qt makes around each static QML module and each resource of a static library (the
# plugin's loader, the cache loader, the compiled resources) hold no QObject: no moc pass, and no
# moc compile step, for them. Called once every target is declared.
function(orvo_skip_moc_for_generated_libraries)
  orvo_all_targets(targets)
  foreach(target ${targets})
    if(target MATCHES "(plugin_init|_qmlcache|_resources_[0-9]+)$")
      set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    endif()
  endforeach()
endfunction()
