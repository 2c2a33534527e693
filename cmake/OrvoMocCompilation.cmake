# A source whose header declares a QObject includes moc's code for it at its end
# (`#include "moc_<Name>.cpp"`), so that code compiles in the source's unity batch, where the headers
# it needs are parsed already; each target's own moc file (mocs_compilation.cpp) is then empty, or
# holds only what no source includes. It is compiled without the precompiled header: loading that
# cost an empty file five seconds and more, once per target. Called once every target is declared.
function(orvo_compile_moc_files_without_pch)
  orvo_all_targets(targets)
  foreach(target ${targets})
    get_target_property(automoc ${target} AUTOMOC)
    get_target_property(pch ${target} PRECOMPILE_HEADERS)
    get_target_property(pch_from ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(automoc AND (pch OR pch_from))
      get_target_property(binary_dir ${target} BINARY_DIR)
      set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
