# The Debian package of the Linux app (`cpack -G DEB` in a build folder, or `make dist`):
# kelvor-toolbox_<version>_amd64.deb with both programs, the desktop entry, the icons, the AppStream
# description and the files Debian asks of every package. Dependencies come from dpkg-shlibdeps.
include(GNUInstallDirs)
set(packaging "${CMAKE_SOURCE_DIR}/packaging/linux")

# The version has one home, project() in the top-level CMakeLists.txt; the changelog's latest entry
# must name it and gives the release date (and, in scripts/dist, SOURCE_DATE_EPOCH for the package).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${packaging}/debian/changelog")
file(STRINGS "${packaging}/debian/changelog" changelog_lines)
list(GET changelog_lines 0 changelog_first)
string(REGEX MATCH "^[a-z0-9.+-]+ \\(([^)]+)\\)" changelog_matched "${changelog_first}")
set(changelog_version "${CMAKE_MATCH_1}")
if(NOT changelog_version STREQUAL PROJECT_VERSION)
  message(WARNING "packaging/linux/debian/changelog starts with version '${changelog_version}', the build is "
                  "${PROJECT_VERSION}: add an entry before releasing (scripts/dist refuses this build)")
endif()
set(KELVOR_RELEASE_DATE "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^ -- .*>  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months "${CMAKE_MATCH_2}" month)
    math(EXPR month "${month} + 1")
    math(EXPR day "${CMAKE_MATCH_1}")
    string(LENGTH "${month}" month_digits)
    string(LENGTH "${day}" day_digits)
    if(month_digits EQUAL 1)
      set(month "0${month}")
    endif()
    if(day_digits EQUAL 1)
      set(day "0${day}")
    endif()
    set(KELVOR_RELEASE_DATE "${CMAKE_MATCH_3}-${month}-${day}")
    break()
  endif()
endforeach()
if(NOT KELVOR_RELEASE_DATE)
  message(FATAL_ERROR "packaging/linux/debian/changelog: the latest entry has no trailer line with a date")
endif()
configure_file("${packaging}/com.zanthorix.toolbox.metainfo.xml.in"
               "${CMAKE_BINARY_DIR}/generated/debian/com.zanthorix.toolbox.metainfo.xml" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/generated/debian/com.zanthorix.toolbox.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
# Debian wants the changelog compressed reproducibly (no name, no time stamp in the gzip header).
set(changelog "${CMAKE_BINARY_DIR}/generated/debian/changelog.gz")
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
# libcurl is loaded when the first request is made, so the programs' links do not name it; 7.85 is the
# first release with the protocol option the client sets.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
# The session lives in the Secret Service; without a keyring daemon `kelvor login` needs the
# owner-only file instead.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnome-keyring)
# No maintainer scripts: the desktop's MIME and icon caches are refreshed by the dpkg triggers of the
# packages that own them (desktop-file-utils, hicolor-icon-theme) when our files land or go.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)
