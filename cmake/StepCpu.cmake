# Records the CPU time of every build step (compiles, links, moc, QML and resource generators) in
# ORVO_STEP_CPU_LOG, through scripts/lib/step-cpu; scripts/build-cost reads it. Included before the
# project's own lists, so any version of the tree can be measured the same way:
#   cmake -DCMAKE_PROJECT_INCLUDE=<this file> -DORVO_STEP_CPU_LOG=<build>/step-cpu.log ...
if(ORVO_STEP_CPU_LOG)
  # The system's interpreter: a version manager's shim in PATH can cost more than a small step.
  find_program(ORVO_STEP_CPU_PYTHON python3 PATHS /usr/bin /bin NO_DEFAULT_PATH)
  if(NOT ORVO_STEP_CPU_PYTHON)
    find_program(ORVO_STEP_CPU_PYTHON python3 REQUIRED)
  endif()
  set(launcher "${ORVO_STEP_CPU_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/step-cpu ${ORVO_STEP_CPU_LOG}")
  set_property(GLOBAL PROPERTY RULE_LAUNCH_COMPILE "${launcher} <OBJECT> --")
  set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${launcher} <TARGET> --")
  set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM "${launcher} <OUTPUT> --")
endif()
