# The Debian package of the Linux app (`cpack -G DEB` in a build folder, or `make dist`):
# kelvor-toolbox_<version>_amd64.deb with both programs, the desktop entry, the icons, the AppStream
# description and the files Debian asks of every package. Dependencies come from dpkg-shlibdeps.
include(GNUInstallDirs)
set(packaging "${CMAKE_SOURCE_DIR}/packaging/linux")

install(FILES "${packaging}/com.zanthorix.toolbox.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
# Debian wants the changelog compressed reproducibly (no name, no time stamp in the gzip header).
set(changelog "${CMAKE_BINARY_DIR}/generated/debian/changelog.gz")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${packaging}/debian/changelog")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/generated/debian")
execute_process(COMMAND gzip -9nc "${packaging}/debian/changelog" OUTPUT_FILE "${changelog}" COMMAND_ERROR_IS_FATAL ANY)
install(FILES "${packaging}/debian/copyright" "${changelog}" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/kelvor-toolbox")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvor-toolbox)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR zanthorix)
set(CPACK_PACKAGE_CONTACT "zanthorix <support@zanthorix.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "manage a KELVOR relay account and set up local AI coding tools")
set(CPACK_PACKAGE_DESCRIPTION "KELVOR 工具箱 is a desktop companion for account holders of the KELVOR AI
model relay: browser sign-in, the account's balance and usage, API keys, and
detection, installation, configuration and launch of local AI coding tools.
The kelvor command runs the same commands from a terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Staged through DESTDIR, so that the install script that registers the scheme for the current user
# sees a staged install and leaves that to the package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${packaging}/debian/postinst;${packaging}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)
