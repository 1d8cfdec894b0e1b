#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/process.hpp"
#include "tools/environment.hpp"

namespace kelvor::tools {

// What the user asked to launch.
struct LaunchRequest {
    std::string tool_id;
    std::optional<std::string> working_directory;
    bool resume_previous = false;
};

// Accepts an absolute path naming an existing directory (links followed) whose final path the system
// can resolve, and returns it unchanged.
Result<std::string> check_working_directory(std::string_view directory);

// The tool's own arguments for continuing its last conversation; nothing for tools without them.
std::optional<std::vector<std::string>> resume_arguments(std::string_view tool_id);

// Windows: the PowerShell command that runs the tool: the call operator on the single-quoted path (every
// character PowerShell reads as a single quote doubled: "'" and U+2018 to U+201B), one space, and the
// resume arguments.
std::string powershell_command_text(std::string_view tool_path, const std::vector<std::string>& resume);

// Windows Terminal splits its command line at ";" even inside quotes; every argument it is given has
// its ";" escaped as "\;".
std::string escape_for_windows_terminal(std::string_view arg);

// Windows: the new Windows Terminal tab running PowerShell in the working directory.
platform::ProcessRequest windows_terminal_request(const std::string& wt, std::string_view tool_id,
                                                  const std::string& directory, const std::string& command_text);

// Windows without Windows Terminal: PowerShell in its own console, started in the working directory.
platform::ProcessRequest powershell_request(const std::string& directory, const std::string& command_text);

// Windows: the explorer.exe run that starts a desktop app, its path with backslashes only.
platform::ProcessRequest desktop_app_request(std::string_view app_path);

// Linux: the terminal emulators tried after TERMINAL, in order.
const std::vector<std::string_view>& known_terminals();

// Linux: the terminal emulator to use: TERMINAL when it names a program, else the first known
// terminal found. x-terminal-emulator (and a TERMINAL) that leads to a known terminal is used as that
// terminal, so that its own way of taking a folder and a command applies.
std::optional<std::string> find_terminal(const ToolEnvironment& env);

// Linux: the terminal run that opens a window in `directory` running the tool with its arguments and
// then the user's shell, so the window stays open after the tool exits. The tool and its arguments
// stay separate arguments all the way; no shell text is built from them.
platform::ProcessRequest terminal_request(const std::string& terminal, std::string_view tool_id,
                                          const std::string& directory, const std::string& tool_path,
                                          const std::vector<std::string>& tool_args);

// Starts the tool for the user: a command-line tool in a terminal in the working directory, a desktop
// app directly. Returns once the process has been started.
Status launch_tool(const LaunchRequest& request, const ToolEnvironment& env);

} // namespace kelvor::tools
