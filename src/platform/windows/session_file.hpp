#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.hpp"
#include "platform/session_file.hpp"

// What only the Windows session file has: its security descriptor and the owner check.
namespace kelvor::platform::session_file {

// The descriptor new session files get, in SDDL: "O:{user}D:P(A;;FA;;;{user})".
std::optional<std::wstring> owner_only_descriptor();

// Why the file may not be taken as this user's session (another owner), or nothing.
FileResult<std::optional<std::string>> access_problem(const std::filesystem::path& file);

} // namespace kelvor::platform::session_file
