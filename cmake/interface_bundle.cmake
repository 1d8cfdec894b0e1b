# The interface bundle and the application icons, embedded in the desktop app of either system.
#
# kelvor_bundle_library(<name>) adds a static library that defines kelvor::shell::interface_bundle()
# and kelvor::shell::application_icons(). The bundle is built with npm into this build tree
# (generated/bundle/ui-dist) whenever a source of the interface or a value the build passes to it
# changes; KELVOR_UI_PLACEHOLDER embeds a small stand-in page instead. Each tree has its own bundle:
# builds with another relay origin or version would otherwise overwrite one shared folder, and a
# tree that believed its bundle current would embed another tree's.
include("${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake")

option(KELVOR_UI_PLACEHOLDER "Embed the small placeholder page instead of building ui/" OFF)

function(kelvor_bundle_library name)
  set(generated "${CMAKE_BINARY_DIR}/generated/bundle")
  file(MAKE_DIRECTORY "${generated}")
  set(ui_dir "${CMAKE_SOURCE_DIR}/ui")
  if(EXISTS "${ui_dir}/package.json" AND EXISTS "${ui_dir}/index.html" AND NOT KELVOR_UI_PLACEHOLDER)
    find_program(NPM npm REQUIRED)
    file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS
         "${ui_dir}/src/*" "${ui_dir}/public/*" "${ui_dir}/index.html" "${ui_dir}/package.json"
         "${ui_dir}/package-lock.json" "${ui_dir}/vite.config.*" "${ui_dir}/tsconfig*.json")
    list(FILTER ui_sources EXCLUDE REGEX "\\.test\\.tsx?$")
    # The values the build passes to the interface; the file changes (and the bundle is built again)
    # only when one of them does.
    file(CONFIGURE OUTPUT "${generated}/ui-build-settings.txt"
         CONTENT "origin=${KELVOR_RELAY_ORIGIN}\nversion=${PROJECT_VERSION}\n" @ONLY)
    set(bundle_dir "${generated}/ui-dist")
    add_custom_command(
      OUTPUT "${generated}/ui-build.stamp" "${bundle_dir}/index.html"
      COMMAND "${CMAKE_COMMAND}" -E env "KELVOR_RELAY_ORIGIN=${KELVOR_RELAY_ORIGIN}" "KELVOR_VERSION=${PROJECT_VERSION}"
              "${NPM}" --prefix "${ui_dir}" run build -- --outDir "${bundle_dir}" --emptyOutDir
      COMMAND "${CMAKE_COMMAND}" -E touch "${generated}/ui-build.stamp"
      DEPENDS ${ui_sources} "${generated}/ui-build-settings.txt"
      COMMENT "Building the interface bundle (npm run build)"
      VERBATIM)
    add_custom_target(${name}_ui_build DEPENDS "${generated}/ui-build.stamp")
    set(bundle_depends ${name}_ui_build)
  else()
    set(bundle_dir "${CMAKE_SOURCE_DIR}/src/shell/placeholder")
    set(bundle_depends)
  endif()
  kelvor_embed_directory(TARGET ${name}_interface OUTPUT "${generated}/interface_bundle.cpp"
                         FUNCTION kelvor::shell::interface_bundle DIRECTORY "${bundle_dir}"
                         DEPENDS ${bundle_depends})
  kelvor_embed_directory(TARGET ${name}_icons OUTPUT "${generated}/application_icons.cpp"
                         FUNCTION kelvor::shell::application_icons
                         DIRECTORY "${CMAKE_SOURCE_DIR}/packaging/linux/icons/png")
  add_library(${name} STATIC "${generated}/interface_bundle.cpp" "${generated}/application_icons.cpp")
  add_dependencies(${name} ${name}_interface ${name}_icons)
  target_link_libraries(${name} PUBLIC kelvor_shell)
endfunction()
