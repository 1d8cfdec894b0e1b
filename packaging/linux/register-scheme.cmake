# Runs at the end of `cmake --install`: makes the installed desktop entry the user's handler for
# plexuna: links and refreshes the desktop's caches. Staged installs (DESTDIR, used for packages) leave
# this to the package's own scripts. Missing tools are reported, never fatal.
if(DEFINED ENV{DESTDIR} AND NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "Staged install: plexuna: scheme registration left to the package")
  return()
endif()

set(applications "${CMAKE_INSTALL_PREFIX}/share/applications")
set(icons "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor")

find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
if(UPDATE_DESKTOP_DATABASE)
  execute_process(COMMAND "${UPDATE_DESKTOP_DATABASE}" "${applications}" RESULT_VARIABLE result)
  message(STATUS "update-desktop-database ${applications}: ${result}")
else()
  message(STATUS "update-desktop-database not found: the desktop's MIME cache was not refreshed")
endif()

find_program(GTK_UPDATE_ICON_CACHE gtk-update-icon-cache)
if(GTK_UPDATE_ICON_CACHE AND EXISTS "${icons}/index.theme")
  execute_process(COMMAND "${GTK_UPDATE_ICON_CACHE}" -q -t -f "${icons}")
endif()

find_program(XDG_MIME xdg-mime)
if(XDG_MIME)
  execute_process(COMMAND "${XDG_MIME}" default kelvor-toolbox.desktop x-scheme-handler/plexuna RESULT_VARIABLE result)
  if(result EQUAL 0)
    message(STATUS "plexuna: links now open kelvor-toolbox")
  else()
    message(STATUS "xdg-mime could not register the plexuna: scheme (status ${result})")
  endif()
else()
  message(STATUS "xdg-mime not found: register the scheme with 'xdg-mime default kelvor-toolbox.desktop x-scheme-handler/plexuna'")
endif()
