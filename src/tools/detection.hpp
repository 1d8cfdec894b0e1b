#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "platform/process.hpp"
#include "tools/environment.hpp"

namespace kelvor::tools {

// The longest version text reported, in Unicode scalar values.
inline constexpr std::size_t version_max_scalars = 120;

// The version in a program's "--version" output: standard output when it holds anything, else
// standard error; the first line that is not blank, trimmed and cut to 120 scalar values.
std::optional<std::string> version_from_output(std::string_view out, std::string_view err);

// How the version of the program at `path` is asked: with "--version" (a ".cmd" or ".bat" file on
// Windows is started through cmd.exe by the platform layer).
platform::ProcessRequest probe_request(const std::string& path, const ToolEnvironment& env);

// Runs the program with "--version" and reads its version. Nothing when it cannot be started, prints
// nothing usable or runs past the time limit (it is then ended with everything it started).
std::optional<std::string> probe_version(const std::string& path, const ToolEnvironment& env);

// The places the Claude desktop app is installed to, in the order they are tried.
std::vector<std::string> claude_desktop_candidates(const ToolEnvironment& env);

// The PowerShell query that prints the install folders of the ChatGPT desktop packages.
platform::ProcessRequest chatgpt_package_query();

// The ChatGPT executables to try inside the first folder the package query printed.
std::vector<std::string> chatgpt_desktop_candidates(std::string_view query_output);

// The desktop apps exist only on Windows; elsewhere both find nothing.
std::optional<std::string> find_claude_desktop(const ToolEnvironment& env);
std::optional<std::string> find_chatgpt_desktop(const ToolEnvironment& env);

// Whether the tool is found where detect_tools looks (the search path, and the desktop detectors for
// the two apps), without asking its version.
bool is_installed(std::string_view tool_id, const ToolEnvironment& env);

// The status of every catalogue tool, in catalogue order, as JSON objects with sorted keys. The
// lookups and version probes of the tools run at the same time; the result is the one a lookup of
// one tool after the other gives.
Json detect_tools(const ToolEnvironment& env);

// The same detection, one tool after the other (the reference the parallel form is measured against).
Json detect_tools_sequentially(const ToolEnvironment& env);

} // namespace kelvor::tools
