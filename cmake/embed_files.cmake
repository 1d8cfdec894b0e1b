# Embeds every file of a folder in the executable as a generated C++ source with byte arrays.
#
# Used two ways:
#   include(cmake/embed_files.cmake) then kelvor_embed_directory(...)   at configure time, and
#   cmake -DEMBED_DIR=... -DEMBED_OUTPUT=... -DEMBED_FUNCTION=... -P cmake/embed_files.cmake   at build time.
#
# The build-time step runs on every build (it is cheap): it lists the folder and compares a manifest of
# the names and content hashes with the one of the last run. The generated file is rewritten only when
# the manifest changed, so an added, changed or deleted file regenerates it and an unchanged folder
# recompiles nothing.

set(KELVOR_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# kelvor_embed_directory(OUTPUT <file.cpp> FUNCTION <qualified name> DIRECTORY <dir> TARGET <name> [DEPENDS ...])
# Adds the always-run target <name> whose byproduct is <file.cpp>; add <file.cpp> to a target's sources
# and add_dependencies() on <name>. DEPENDS names targets or files that produce the folder's content.
function(kelvor_embed_directory)
  cmake_parse_arguments(ARG "" "OUTPUT;FUNCTION;DIRECTORY;TARGET" "DEPENDS" ${ARGN})
  add_custom_target(${ARG_TARGET}
    COMMAND "${CMAKE_COMMAND}" -DEMBED_DIR=${ARG_DIRECTORY} -DEMBED_OUTPUT=${ARG_OUTPUT}
            -DEMBED_FUNCTION=${ARG_FUNCTION} -P "${KELVOR_EMBED_SCRIPT}"
    BYPRODUCTS "${ARG_OUTPUT}"
    DEPENDS ${ARG_DEPENDS}
    COMMENT "Embedding ${ARG_DIRECTORY}"
    VERBATIM)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

# ---- build-time generator ----

foreach(required EMBED_DIR EMBED_OUTPUT EMBED_FUNCTION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "embed_files.cmake: ${required} is not set")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${EMBED_DIR}")
  message(FATAL_ERROR "embed_files.cmake: ${EMBED_DIR} is not a folder (was the interface built?)")
endif()

file(GLOB_RECURSE files RELATIVE "${EMBED_DIR}" LIST_DIRECTORIES false "${EMBED_DIR}/*")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "embed_files.cmake: ${EMBED_DIR} is empty")
endif()

set(manifest "${EMBED_FUNCTION}\n")
foreach(name IN LISTS files)
  file(SHA256 "${EMBED_DIR}/${name}" hash)
  string(APPEND manifest "${name} ${hash}\n")
endforeach()

set(manifest_file "${EMBED_OUTPUT}.manifest")
if(EXISTS "${EMBED_OUTPUT}" AND EXISTS "${manifest_file}")
  file(READ "${manifest_file}" previous)
  if(previous STREQUAL manifest)
    return()
  endif()
endif()

# The qualified function name splits into namespace and name.
string(REGEX MATCH "^(.*)::([A-Za-z_][A-Za-z0-9_]*)$" _ "${EMBED_FUNCTION}")
set(namespace "${CMAKE_MATCH_1}")
set(function "${CMAKE_MATCH_2}")

set(out "// Generated from ${EMBED_DIR} by embed_files.cmake; do not edit.\n")
string(APPEND out "#include \"shell/bundle.hpp\"\n\nnamespace ${namespace} {\n\nnamespace {\n\n")
set(table "")
set(index 0)
foreach(name IN LISTS files)
  file(READ "${EMBED_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # 32 bytes per line keeps the generated file readable and the lines short.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n    " bytes "${bytes}")
  if(size EQUAL 0)
    set(bytes "0x00,")
  endif()
  string(APPEND out "// ${name}\nconstexpr unsigned char file_${index}[] = {\n    ${bytes}\n};\n\n")
  string(APPEND table "    {\"/${name}\", {file_${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND out "constexpr EmbeddedFile files[] = {\n${table}};\n\n} // namespace\n\n")
string(APPEND out "std::span<const EmbeddedFile> ${function}() {\n    return files;\n}\n\n} // namespace ${namespace}\n")

file(WRITE "${EMBED_OUTPUT}.tmp" "${out}")
file(RENAME "${EMBED_OUTPUT}.tmp" "${EMBED_OUTPUT}")
file(WRITE "${manifest_file}" "${manifest}")
