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

// Windows: the search path as the system has it now, rebuilt from the registry (see
// windows_paths::merge_search_path; REG_EXPAND_SZ values expanded), and made this process's PATH, so
// that every child started afterwards gets it too. A program installed while the app runs (Node.js,
// a tool through npm) is then found without a restart. Nothing when neither registry value can be
// read, and on other systems, where the login shell's PATH is the rule instead.
std::optional<std::string> refresh_search_path();

// True for an existing regular file (links followed) that this process may run; on Windows every
// regular file counts, elsewhere the file must also be executable for the current user.
bool is_executable_file(const std::string& path);

// True for a program the system starts by itself, with no interpreter in between. Windows: a regular
// file that begins as an executable image does ("MZ"), or an app execution alias (which cannot be
// opened, yet runs); a ".cmd" script named like the program is not one. Elsewhere the same as
// is_executable_file.
bool is_program_image(const std::string& path);

// What a child wrote, as UTF-8 text. Line by line: a line that is valid UTF-8 stays as it is (npm and
// the tools write UTF-8). On Windows any other line is read in `code_page`, by default the console's
// OEM code page (GetOEMCP), which cmd.exe writes its own messages in ("系统找不到指定的路径。" comes
// as GBK from a Chinese Windows). Elsewhere invalid sequences become U+FFFD.
std::string console_output_text(std::string_view bytes, std::optional<unsigned> code_page = std::nullopt);

// True for an absolute path in this system's sense (on Windows a drive or UNC prefix followed by a
// root separator).
bool is_absolute_path_text(std::string_view path);

// Opens the directory and asks the system for its final path; the error is the system's description.
Status resolve_directory(const std::string& path);

} // namespace kelvor::platform
