#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"

// The session file of a Windows user without a usable Credential Manager (a key-based SSH login has
// no logon session with a credential store). It holds the session record unencrypted, so it is made
// with an explicit security descriptor: owned by the user, with a protected DACL (nothing inherited)
// whose only entry gives the user full access. A file of another owner, a link or a folder in its
// place is refused, never read nor replaced.
namespace kelvor::platform::session_file {

// LocalAppData\KELVOR Toolbox\session.json; nothing when the folder is unknown.
std::optional<std::filesystem::path> path();

// The file's bytes, or nothing when there is no file.
FileResult<std::optional<std::string>> read(const std::filesystem::path& file);

// Puts a new owner-only file with `bytes` in place of the old one in one step (the folder is created
// when missing). An existing file that fails the check is left as it is.
FileResult<void> write(const std::filesystem::path& file, std::string_view bytes);

// Deletes the file; true when there was one.
FileResult<bool> remove(const std::filesystem::path& file);

// The descriptor new session files get, in SDDL: "O:{user}D:P(A;;FA;;;{user})".
std::optional<std::wstring> owner_only_descriptor();

// Why the file may not be taken as this user's session (another owner), or nothing.
FileResult<std::optional<std::string>> access_problem(const std::filesystem::path& file);

} // namespace kelvor::platform::session_file
