#pragma once

#include <string>
#include <string_view>

#include "core/configure_outcome.hpp"
#include "core/result.hpp"
#include "platform/process.hpp"
#include "tools/environment.hpp"

namespace kelvor::tools {

// The part of an installer's output the user is shown: the non-blank lines of standard output and
// then standard error, the last 20 of them, at most 4000 scalar values.
std::string summarize_output(std::string_view out, std::string_view err);

enum class NpmAction { install, uninstall };

// The npm run for a global install or removal of `package`. On Windows npm found as a ".cmd" or ".bat"
// file is started through cmd.exe by the platform layer, which alone builds such lines.
platform::ProcessRequest npm_request(const std::string& npm, NpmAction action, std::string_view package,
                                     const ToolEnvironment& env);

// The winget run that installs a Store product.
platform::ProcessRequest winget_request(const std::string& winget, std::string_view store_id);

// The Store page of a product, and the installed-apps settings page, as opened through explorer.exe.
platform::ProcessRequest store_page_request(std::string_view store_id);
platform::ProcessRequest apps_settings_request();

// Installs the tool: through npm for the command-line tools, through winget or the Store page for
// the ChatGPT desktop app.
Result<ConfigureOutcome> install_tool(std::string_view tool_id, const ToolEnvironment& env);

// Removes a command-line tool through npm and looks it up again afterwards; for the desktop apps the
// installed-apps settings page is opened.
Result<ConfigureOutcome> uninstall_tool(std::string_view tool_id, const ToolEnvironment& env);

// The install or removal running now, in the words of the question the app asks before it quits:
// "正在安装 {name}，现在退出会中断安装。" (npm or winget installing) or "正在卸载 {name}，现在退出会中断卸载。"
// (npm removing); the earliest started when several run. Nothing when none runs.
std::optional<std::string> running_operation_notice();

// The answer for a desktop app on a system where it does not exist.
std::string windows_only_message(std::string_view display_name);

} // namespace kelvor::tools
