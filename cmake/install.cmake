# Installation layout, used by the Debian package (debian/rules installs through it):
#
#   /usr/bin/quorvane                         the service
#   /usr/libexec/quorvane/provision           creates the table in a database that has none; the
#                                             unit runs it before each start
#   /usr/share/quorvane/schema.sql            the table, applied by the provisioning step
#   /usr/share/quorvane/web/                  the browser page, when the tree has one
#   <QUORVANE_SYSTEMD_UNIT_DIR>/quorvane.service   the unit (/lib/systemd/system in the package)
#   /usr/share/man/man8/quorvane.8            the manual page
#   /usr/share/doc/quorvane/operations.md     running, backups, restores, watching
#
# The unit names these paths with the prefix /usr.
include(GNUInstallDirs)

set(QUORVANE_SYSTEMD_UNIT_DIR lib/systemd/system
    CACHE STRING "Where the systemd unit is installed (relative: under the prefix)")

install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/provision
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quorvane)
install(FILES ${PROJECT_SOURCE_DIR}/schema.sql DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvane)
# OPTIONAL is checked when installing, so a page added later is picked up without reconfiguring.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvane/web
        OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quorvane.service
        DESTINATION ${QUORVANE_SYSTEMD_UNIT_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/quorvane.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${PROJECT_SOURCE_DIR}/docs/operations.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
