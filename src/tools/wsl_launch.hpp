#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/process.hpp"
#include "tools/environment.hpp"
#include "tools/launch.hpp"
#include "tools/wsl_targets.hpp"

namespace kelvor::tools::wsl {

// What runs inside the distribution: the user's login shell settings first (its PATH, so that a tool
// installed through nvm finds its node), then the tool with its arguments ("$@"), then the user's
// shell, so that the tab stays open after the tool exits. The tool and its arguments are arguments of
// the script, never part of it.
inline constexpr std::string_view launch_script = "\"$@\"; exec \"${SHELL:-/bin/sh}\" -l";

// The run inside the distribution: wsl.exe -d <distro> --cd <linux folder> --exec sh -lc <script>
// kelvor <tool path> [arguments].
std::vector<std::string> wsl_command(const std::string& wsl_exe, std::string_view distro, const std::string& linux_dir,
                                     const std::string& tool_path, const std::vector<std::string>& tool_args);

// The new Windows Terminal tab, titled with the tool id, started in the folder's Windows path, running
// the command; every argument's ";" escaped as Windows Terminal needs it.
platform::ProcessRequest wsl_terminal_request(const std::string& wt, std::string_view tool_id,
                                              const std::string& windows_dir, const std::vector<std::string>& command);

// The working folder of a launch inside the distribution: a Linux path, or a folder on the share of
// the same distribution; the home when none is given. It must be an existing folder there:
// "请选择存在的绝对工作目录" otherwise.
Result<std::string> wsl_working_directory(const WslSystem& system, std::string_view distro, std::string_view home,
                                          const std::optional<std::string>& given);

// Starts the tool inside the listed distribution in a Windows Terminal tab (or, without Windows
// Terminal, in a console of its own). In order: the distribution is listed, the tool is one of the
// five, the probe finds it, the folder, the resume arguments.
Status launch_in_wsl(const WslSystem& system, std::string_view distro, const LaunchRequest& request,
                     const ToolEnvironment& env);

} // namespace kelvor::tools::wsl
