#include "tools/detection.hpp"

#include <functional>
#include <future>

#include "core/text.hpp"
#include "platform/windows_paths.hpp"
#include "tools/catalogue.hpp"

namespace kelvor::tools {

namespace {

using platform::HostOs;

// The order of the two queries matters: when both packages are installed, the OpenAI.Codex folder
// is printed first, and chatgpt_desktop_candidates uses only the first folder.
constexpr std::string_view chatgpt_query_script =
    "(Get-AppxPackage -Name 'OpenAI.Codex' -ErrorAction SilentlyContinue).InstallLocation; "
    "(Get-AppxPackage -Name 'OpenAI.ChatGPT' -ErrorAction SilentlyContinue).InstallLocation";

// The order of the candidates is their priority, since the first executable file wins.
std::optional<std::string> first_existing(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates) {
        if (platform::is_executable_file(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

ToolStatus detect_one(const ToolDefinition& tool, const ToolEnvironment& env) {
    ToolStatus status = ToolStatus::not_installed(tool);
    if (auto path = find_executable(tool.executable, env)) {
        status.installed = true;
        // The version is read before the path is moved into the status on the next step; after the
        // move the path would no longer be usable. A failed probe leaves the version empty but the
        // tool still counts as installed.
        status.version = probe_version(*path, env);
        status.executable_path = std::move(*path);
    }
    return status;
}

// The desktop detectors override what the search path gave for the two apps; the version stays.
Json assemble(const std::vector<ToolStatus>& statuses, const std::optional<std::string>& chatgpt,
              const std::optional<std::string>& claude) {
    Json list = Json::array();
    for (const auto& status : statuses) {
        Json object = status.to_json();
        // Mixing in nullopt makes this expression a temporary copy, whose life the const reference
        // extends to the end of the loop body. Tools other than the two apps get an empty value
        // and keep their own status.
        const auto& found = status.id == "chatgpt-desktop"  ? chatgpt
                            : status.id == "claude-desktop" ? claude
                                                            : std::nullopt;
        // An empty detector result changes nothing, so an app found on the search path stays
        // installed.
        if (found) {
            object["installed"] = true;
            object["executablePath"] = *found;
        }
        list.push_back(std::move(object));
    }
    return list;
}

} // namespace

std::optional<std::string> version_from_output(std::string_view out, std::string_view err) {
    // Standard error is used only when standard output has no bytes at all. Output such as "\n
    // v1.2.3 \n" gives "v1.2.3", while output made up of blank lines gives nothing even if
    // standard error has text.
    const std::string decoded = text::utf8_lossy(out.empty() ? err : out);
    for (const auto line : text::split_lines(decoded)) {
        const auto trimmed = text::trim(line);
        if (!trimmed.empty()) {
            return std::string(text::first_scalars(trimmed, version_max_scalars));
        }
    }
    return std::nullopt;
}

platform::ProcessRequest probe_request(const std::string& path, const ToolEnvironment& env) {
    // A codex.cmd runs through cmd.exe; the platform layer builds that line (see command_line).
    platform::ProcessRequest request;
    request.program = path;
    request.args = {"--version"};
    if (env.os == HostOs::linux) {
        // npm installs tools as node scripts; node sits beside them when npm came with a version manager.
        request.extra_path = {parent_folder(path)};
    }
    return request;
}

// The exit code is not looked at: a program that prints a version and then ends with an error
// still has its version reported.
std::optional<std::string> probe_version(const std::string& path, const ToolEnvironment& env) {
    const auto result = platform::run_process(probe_request(path, env), env.time_limit);
    if (!result || result->timed_out) {
        return std::nullopt;
    }
    return version_from_output(result->out, result->err);
}

std::vector<std::string> claude_desktop_candidates(const ToolEnvironment& env) {
    using platform::windows_paths::join;
    std::vector<std::string> candidates;
    // Variables that are not set add no candidates, so the list can be empty and the search then
    // finds nothing.
    if (env.local_app_data) {
        candidates.push_back(join(*env.local_app_data, "Programs/Claude/Claude.exe"));
        candidates.push_back(join(*env.local_app_data, "Claude/Claude.exe"));
    }
    if (env.program_files) {
        candidates.push_back(join(*env.program_files, "Claude/Claude.exe"));
    }
    return candidates;
}

platform::ProcessRequest chatgpt_package_query() {
    return {"powershell.exe",
            {"-NoProfile", "-NonInteractive", "-Command", std::string(chatgpt_query_script)},
            std::nullopt,
            {},
            true};
}

std::vector<std::string> chatgpt_desktop_candidates(std::string_view query_output) {
    const std::string decoded = text::utf8_lossy(query_output);
    for (const auto line : text::split_lines(decoded)) {
        const auto folder = text::trim(line);
        // Blank lines are skipped, which covers a first query that printed an empty line. Later
        // folders are not tried, even if neither executable exists in this one.
        if (!folder.empty()) {
            using platform::windows_paths::join;
            return {join(folder, "app/ChatGPT.exe"), join(folder, "ChatGPT.exe")};
        }
    }
    return {};
}

std::optional<std::string> find_claude_desktop(const ToolEnvironment& env) {
    if (env.os != HostOs::windows) {
        return std::nullopt;
    }
    return first_existing(claude_desktop_candidates(env));
}

std::optional<std::string> find_chatgpt_desktop(const ToolEnvironment& env) {
    if (env.os != HostOs::windows) {
        return std::nullopt;
    }
    const auto result = platform::run_process(chatgpt_package_query(), env.powershell_time_limit);
    if (!result || result->timed_out) {
        return std::nullopt;
    }
    return first_existing(chatgpt_desktop_candidates(result->out));
}

bool is_installed(std::string_view tool_id, const ToolEnvironment& env) {
    const ToolDefinition* tool = find_tool(tool_id);
    // An unknown id is answered with false, not with an error.
    if (tool == nullptr) {
        return false;
    }
    // The search path is tried first because it is the cheaper check: a hit avoids the PowerShell
    // query for ChatGPT.
    if (find_executable(tool->executable, env)) {
        return true;
    }
    if (tool->id == "chatgpt-desktop") {
        return find_chatgpt_desktop(env).has_value();
    }
    if (tool->id == "claude-desktop") {
        return find_claude_desktop(env).has_value();
    }
    return false;
}

Json detect_tools(const ToolEnvironment& env) {
    // Every lookup and probe waits mostly on a child; running them side by side makes the list take
    // about as long as its slowest tool.
    std::vector<std::future<ToolStatus>> pending;
    for (const auto& tool : catalogue()) {
        // The explicit launch policy makes each task start at once; without it the library could
        // defer the work until get. The references stay valid because the tools are static and
        // futures from std::async wait for their task when destroyed, so no task outlives env.
        pending.push_back(std::async(std::launch::async, detect_one, std::cref(tool), std::cref(env)));
    }
    auto chatgpt = std::async(std::launch::async, find_chatgpt_desktop, std::cref(env));
    auto claude = std::async(std::launch::async, find_claude_desktop, std::cref(env));
    std::vector<ToolStatus> statuses;
    // Results are collected in the order the tasks were started, not in the order they finish,
    // which keeps catalogue order.
    for (auto& status : pending) {
        statuses.push_back(status.get());
    }
    return assemble(statuses, chatgpt.get(), claude.get());
}

Json detect_tools_sequentially(const ToolEnvironment& env) {
    std::vector<ToolStatus> statuses;
    for (const auto& tool : catalogue()) {
        statuses.push_back(detect_one(tool, env));
    }
    const auto chatgpt = find_chatgpt_desktop(env);
    const auto claude = find_claude_desktop(env);
    return assemble(statuses, chatgpt, claude);
}

} // namespace kelvor::tools
