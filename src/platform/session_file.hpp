#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"

// The session file of a user whose system store cannot be used: a machine without a Secret Service on
// Linux, a process without a logon session (a key-based SSH login) on Windows. It holds the session
// record unencrypted, so it is used only while nobody but its owner can read it, replace it or point it
// elsewhere. On Linux the file must be a regular file of this user with no access beyond 0600, in a
// folder of this user with no access beyond 0700; on Windows it is made with an explicit security
// descriptor (owned by the user, a protected DACL whose only entry gives the user full access). Anything
// else (another owner, a link, a folder in its place) is refused with a message naming the problem, and
// never read nor replaced.
namespace kelvor::platform::session_file {

// Linux: $XDG_CONFIG_HOME/kelvor-toolbox/session.json, with ~/.config in place of a variable that is
// unset or not absolute. Windows: LocalAppData\KELVOR Toolbox\session.json. Nothing when the folder is
// unknown.
std::optional<std::filesystem::path> path();

// The file's bytes, or nothing when there is no file (or not even its folder).
FileResult<std::optional<std::string>> read(const std::filesystem::path& file);

// Creates the folder when missing and puts a new owner-only file with `bytes` in place of the old one
// in one atomic step. An existing file or folder that fails the checks is left as it is. On Linux,
// temporary files that an earlier writer killed halfway left in the folder are deleted first.
FileResult<void> write(const std::filesystem::path& file, std::string_view bytes);

// Deletes the file whatever it is (a link is removed, not followed), and on Linux any temporary files
// a killed writer left; true when there was a session file.
FileResult<bool> remove(const std::filesystem::path& file);

} // namespace kelvor::platform::session_file
