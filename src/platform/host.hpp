#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kelvor::platform {

enum class HostOs { linux, windows };

// The operating system this program was built for.
HostOs host_os();

// The value of an environment variable; nothing when it is unset or (Windows) not valid Unicode.
std::optional<std::string> environment_variable(const std::string& name);

// True for an existing regular file (links followed) that this process may run; on Windows every
// regular file counts, elsewhere the file must also be executable for the current user.
bool is_executable_file(const std::string& path);

// True for an absolute path in this system's sense (on Windows a drive or UNC prefix followed by a
// root separator).
bool is_absolute_path_text(std::string_view path);

// Opens the directory and asks the system for its final path; the error is the system's description.
Status resolve_directory(const std::string& path);

} // namespace kelvor::platform
