# Runs at install time (see VerdanthInstall.cmake): writes the systemd unit
# with the install prefix's paths and installs it where systemd looks for
# units of that prefix.
set(VERDANTH_BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
set(VERDANTH_DOCDIR "${CMAKE_INSTALL_PREFIX}/${VERDANTH_DOC_DESTINATION}")
configure_file("${VERDANTH_UNIT_TEMPLATE}" "${VERDANTH_UNIT_STAGING}/verdanth-agent.service" @ONLY)
file(INSTALL "${VERDANTH_UNIT_STAGING}/verdanth-agent.service"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
