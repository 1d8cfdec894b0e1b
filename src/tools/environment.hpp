#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.hpp"

namespace kelvor::tools {

// The longest a version probe, the PowerShell package query or the login-shell query may run before
// the child and its children are ended: a tool that hangs must not hold up the tool list.
inline constexpr std::chrono::milliseconds probe_time_limit{10'000};

// What the tool operations read from the machine: the search path and the folders and programs that
// decide where tools are found and how they are started. The commands take it from the running
// system; tests build their own.
struct ToolEnvironment {
    platform::HostOs os = platform::HostOs::linux;
    // PATH and PATHEXT as set; nothing when unset.
    std::optional<std::string> path;
    std::optional<std::string> pathext;
    // Linux: folders searched after PATH. A program started from the desktop gets a short PATH, so npm's
    // global bin folder and the PATH of the user's login shell are searched as well.
    std::function<std::vector<std::string>()> fallback_dirs;
    // Windows: LOCALAPPDATA and ProgramFiles, where the Claude desktop app is looked for.
    std::optional<std::string> local_app_data;
    std::optional<std::string> program_files;
    // Linux: the user's preferred terminal emulator (TERMINAL).
    std::optional<std::string> terminal;
    // Time limit of every query that waits for a child.
    std::chrono::milliseconds time_limit = probe_time_limit;
};

// The environment of this process. The Linux fallback folders are computed on first use, once per
// process.
ToolEnvironment system_tool_environment();

// Finds a program by name. Windows: the PATH/PATHEXT search. Linux: an executable regular file in a
// folder of PATH, then in the fallback folders. A name with a folder part is looked at directly.
// Returns the path as built from the folder and the name.
std::optional<std::string> find_executable(std::string_view name, const ToolEnvironment& env);

// The PATH of the user's login shell: `shell` run as an interactive login shell that prints its
// environment. Empty when the shell cannot be run, takes longer than the limit or prints no PATH.
std::vector<std::string> login_shell_path(const std::string& shell, std::chrono::milliseconds limit);

// npm's global bin folder ("<prefix>/bin"), asked from the npm found at `npm`; nothing when npm fails
// or takes longer than the limit.
std::optional<std::string> npm_global_bin(const std::string& npm, std::chrono::milliseconds limit);

// The folder part of a path ("" when there is none).
std::string parent_folder(std::string_view path);

} // namespace kelvor::tools
