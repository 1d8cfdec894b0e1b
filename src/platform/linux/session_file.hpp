#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"

// The session file of machines without a Secret Service. It holds the session record unencrypted, so
// it is used only while nobody but its owner can read it, replace it or point it elsewhere: the file
// must be a regular file of this user with no access beyond 0600, in a folder of this user with no
// access beyond 0700. Anything else is refused with a message naming the problem, and never read.
namespace kelvor::platform::session_file {

// $XDG_CONFIG_HOME/kelvor-toolbox/session.json, with ~/.config in place of a variable that is unset or
// not absolute. Nothing when no home folder is known.
std::optional<std::filesystem::path> path();

// The file's bytes, or nothing when there is no file (or not even its folder).
FileResult<std::optional<std::string>> read(const std::filesystem::path& file);

// Creates the folder (0700) when missing and puts a new 0600 file with `bytes` in place of the old one
// in one atomic step. An existing file or folder that fails the checks is left as it is. Temporary
// files that an earlier writer killed halfway left in the folder are deleted first.
FileResult<void> write(const std::filesystem::path& file, std::string_view bytes);

// Deletes the file whatever it is (a link is removed, not followed), and any temporary files a killed
// writer left; true when there was a session file.
FileResult<bool> remove(const std::filesystem::path& file);

} // namespace kelvor::platform::session_file
