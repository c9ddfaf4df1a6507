# The Debian package: `make package`, or `cpack -G DEB` in a build tree,
# writes verdanth-agent_<version>_<arch>.deb, <version> being the build's
# (VerdanthVersion.cmake). On top of `cmake --install` (VerdanthInstall.cmake)
# it carries the service list as a conffile, the settings file's template
# and the maintainer scripts that create the system user and the settings
# file without enabling or starting the service. Depends is computed from
# the binary's libraries.
set(VERDANTH_MAINTAINER "Verdanth developers <agent@verdanth.example>")
string(TIMESTAMP VERDANTH_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(deb_dir ${PROJECT_BINARY_DIR}/packaging/deb)
configure_file(packaging/deb/changelog.in ${deb_dir}/changelog @ONLY)
execute_process(COMMAND gzip -9n -c INPUT_FILE ${deb_dir}/changelog OUTPUT_FILE ${deb_dir}/changelog.gz
                COMMAND_ERROR_IS_FATAL ANY)

# Only the package installs these: a plain `cmake --install` leaves /etc alone.
# /etc/default/verdanth-agent is not a conffile: every operator edits it, so
# each package that changed it would stop an unattended upgrade at dpkg's
# prompt. postinst makes it from this template on the first install, and
# the package's own defaults live in the unit.
install(FILES packaging/settings.env DESTINATION share/verdanth-agent COMPONENT deb EXCLUDE_FROM_ALL)
# Readable by the agent's group only (postinst gives it that group): it may hold passwords.
install(FILES packaging/services.json DESTINATION /etc/verdanth
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES packaging/deb/copyright ${deb_dir}/changelog.gz
        DESTINATION ${VERDANTH_DOC_DESTINATION} COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME verdanth-agent)
set(CPACK_PACKAGE_VERSION ${VERDANTH_VERSION})
set(CPACK_PACKAGE_CONTACT ${VERDANTH_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host agent reporting system and service health")
set(CPACK_PACKAGE_DESCRIPTION
    "The Verdanth host agent samples the host it runs on (CPU, memory, disk,\n\
load, network and disk rates) and checks the services configured for it\n\
(HTTP endpoints, Nginx, Redis, PostgreSQL, MySQL, in containers or as\n\
native processes), and posts one JSON report per interval to a collection\n\
server. Reports that cannot be delivered are kept on disk, so that a\n\
restart does not lose them, and re-sent.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Absolute destinations (/etc) and a unit written at install time need the
# real prefix during the staging install.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified deb)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Only the maintainer scripts' own tool is named by hand.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
# The database clients are loaded only when a service of their kind is
# listed, so they are not dependencies; this tells an operator of them.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libpq5, libmariadb3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/deb/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/deb/postinst
    ${PROJECT_SOURCE_DIR}/packaging/deb/prerm
    ${PROJECT_SOURCE_DIR}/packaging/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
