# `cmake --install`: the stripped agent in bin/, its systemd unit, its manual
# page, and the documentation with examples of the settings file and the
# service list in share/doc/verdanth-agent/. Nothing is written under /etc, so an install
# never replaces an operator's configuration; the Debian package adds that
# (VerdanthDeb.cmake).
set(VERDANTH_DOC_DESTINATION share/doc/verdanth-agent)

install(TARGETS verdanth-agent RUNTIME DESTINATION bin)
# Stripped whatever the build type: symbols stay in the build tree.
install(CODE "
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/verdanth-agent\"
                  COMMAND_ERROR_IS_FATAL ANY)")

# The unit names the binary where this install puts it, so it is written
# at install time, when the prefix is known (cmake --install --prefix, or
# the package's /usr).
install(CODE "
  set(VERDANTH_UNIT_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/verdanth-agent.service.in\")
  set(VERDANTH_UNIT_STAGING \"${PROJECT_BINARY_DIR}/packaging\")
  set(VERDANTH_DOC_DESTINATION \"${VERDANTH_DOC_DESTINATION}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallUnit.cmake)

install(FILES README.md docs/REPORT.md DESTINATION ${VERDANTH_DOC_DESTINATION})
install(FILES packaging/settings.env DESTINATION ${VERDANTH_DOC_DESTINATION}/examples)
install(FILES services.example.json DESTINATION ${VERDANTH_DOC_DESTINATION}/examples RENAME services.json)

# Compressed, as Debian installs manual pages; made again when the page changes.
configure_file(packaging/verdanth-agent.8 ${PROJECT_BINARY_DIR}/packaging/verdanth-agent.8 COPYONLY)
execute_process(COMMAND gzip -9n -c INPUT_FILE ${PROJECT_BINARY_DIR}/packaging/verdanth-agent.8
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/verdanth-agent.8.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/verdanth-agent.8.gz DESTINATION share/man/man8)
