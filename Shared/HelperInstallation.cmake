# Where the privileged helper and what installs it live, decided once. The header generated from
# these (Shared/HelperInstallation.h) gives them to the helper client, the installer and the
# daemon; the helper's systemd units, its installer script and its polkit action are configured
# from the same variables. So whatever the prefix, `cmake --install` puts the helper where `orvo`
# looks for it; `--component helper` installs the helper's files alone.
set(ORVO_HELPER_LABEL "com.brumix.Orvo.helper")
# The helper carries the project's version; the application asks for an update when the
# installed one is older than its own.
set(ORVO_HELPER_VERSION "${PROJECT_VERSION}")
# The units go where systemd reads a package's units under the prefix (/usr/lib/systemd/system,
# /usr/local/lib/systemd/system), never into the administrator's /etc/systemd/system; polkit reads
# only its own folder, whatever the prefix.
# (A build folder configured before keeps an old cached /etc/systemd/system: it is dropped.)
unset(ORVO_SYSTEMD_UNIT_DIR CACHE)
set(ORVO_HELPER_SYSTEMD_UNIT_DIR "" CACHE PATH "Where the helper's systemd units are installed; empty: <prefix>/lib/systemd/system")
if(ORVO_HELPER_SYSTEMD_UNIT_DIR)
  set(ORVO_SYSTEMD_UNIT_DIR "${ORVO_HELPER_SYSTEMD_UNIT_DIR}")
else()
  set(ORVO_SYSTEMD_UNIT_DIR "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
set(ORVO_POLKIT_ACTION_DIR "/usr/share/polkit-1/actions" CACHE PATH "Where polkit reads the helper installer's action")
set(ORVO_HELPER_EXECUTABLE_DIR "${CMAKE_INSTALL_FULL_LIBEXECDIR}/orvo")
set(ORVO_HELPER_EXECUTABLE "${ORVO_HELPER_EXECUTABLE_DIR}/${ORVO_HELPER_LABEL}")
set(ORVO_HELPER_NETSAMPLE "${ORVO_HELPER_EXECUTABLE_DIR}/orvo-netsample")
set(ORVO_HELPER_INSTALLER "${ORVO_HELPER_EXECUTABLE_DIR}/orvo-helper-install")
# The package's own root-owned copies, the only files the installer takes.
set(ORVO_HELPER_PACKAGE_DIR "${CMAKE_INSTALL_FULL_LIBDIR}/orvo/helper")
set(ORVO_HELPER_SOCKET "/run/orvo/helper.sock")
set(ORVO_HELPER_CONFIG_DIR "/etc/orvo")
# systemd's LogsDirectory=orvo.
set(ORVO_HELPER_LOG_DIR "/var/log/orvo")
configure_file(${CMAKE_CURRENT_LIST_DIR}/HelperInstallation.h.in ${CMAKE_BINARY_DIR}/generated/Shared/HelperInstallation.h @ONLY)

# The paths above are compiled in: an install under another prefix than the configured one would
# leave a helper that nothing finds, so it stops with the way out.
install(CODE "
if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
  message(FATAL_ERROR \"Orvo was configured for the prefix ${CMAKE_INSTALL_PREFIX}, and its helper's paths are built in. \"
                      \"Configure again with -DCMAKE_INSTALL_PREFIX=\${CMAKE_INSTALL_PREFIX} to install there.\")
endif()" ALL_COMPONENTS)
