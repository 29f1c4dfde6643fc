# Installation layout and the Debian package (CPack's DEB generator).
#
#   /usr/bin/quorvane                         the service
#   /usr/share/quorvane/schema.sql            creates the table; the unit applies it when the
#                                             database is missing
#   /usr/share/quorvane/web/                  the browser page, when the tree has one
#   /usr/lib/systemd/system/quorvane.service  the unit
#   /usr/share/doc/quorvane/operations.md     running, backups, restores, watching
#
# The package's library dependencies are computed by dpkg-shlibdeps from the binary; sqlite3 (the
# command line tool) is added by hand because the unit provisions the database with it.
include(GNUInstallDirs)

install(TARGETS quorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/schema.sql DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvane)
# OPTIONAL is checked when installing, so a page added later is picked up without reconfiguring.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvane/web
        OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quorvane.service
        DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/docs/operations.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorvane developers <dev@quorvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "register of account records over HTTP, kept in SQLite")
set(CPACK_PACKAGE_DESCRIPTION
    "A small HTTP service on port 8081 that lists, creates, deletes and modifies\n\
account records kept in one SQLite database. The systemd unit keeps the\n\
database in /var/lib/quorvane and creates it from the shipped schema when it\n\
is missing.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvane developers <dev@quorvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS sqlite3)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
