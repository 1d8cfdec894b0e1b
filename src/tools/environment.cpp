#include "tools/environment.hpp"

#include <mutex>

#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/windows_paths.hpp"

namespace kelvor::tools {

namespace {

std::vector<std::string> split_colon_list(std::string_view list) {
    std::vector<std::string> dirs;
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto end = std::min(list.find(':', start), list.size());
        // An empty or relative entry would mean (a folder below) the current folder, which is whatever
        // folder the app was started in; tools are never looked up there.
        if (end > start && list[start] == '/') {
            dirs.emplace_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return dirs;
}

std::optional<std::string> find_in_dirs(std::string_view name, const std::vector<std::string>& dirs) {
    for (const auto& dir : dirs) {
        std::string candidate = dir;
        if (!candidate.ends_with('/')) {
            candidate += '/';
        }
        candidate += name;
        if (platform::is_executable_file(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::vector<std::string> compute_fallback_dirs(const ToolEnvironment& env) {
    std::vector<std::string> login_dirs;
    if (const auto shell = platform::environment_variable("SHELL"); shell && shell->starts_with('/')) {
        login_dirs = login_shell_path(*shell, env.time_limit);
    }
    std::vector<std::string> dirs;
    ToolEnvironment without_fallback = env;
    without_fallback.fallback_dirs = [login_dirs] { return login_dirs; };
    if (const auto npm = find_executable("npm", without_fallback)) {
        if (auto bin = npm_global_bin(*npm, env.time_limit)) {
            dirs.push_back(std::move(*bin));
        }
    }
    dirs.insert(dirs.end(), login_dirs.begin(), login_dirs.end());
    return dirs;
}

} // namespace

std::string parent_folder(std::string_view path) {
    const auto slash = path.find_last_of(platform::host_os() == platform::HostOs::windows ? "\\/" : "/");
    if (slash == std::string_view::npos) {
        return {};
    }
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

ToolEnvironment system_tool_environment() {
    ToolEnvironment env;
    env.os = platform::host_os();
    env.path = platform::environment_variable("PATH");
    env.pathext = platform::environment_variable("PATHEXT");
    env.local_app_data = platform::environment_variable("LOCALAPPDATA");
    env.program_files = platform::environment_variable("ProgramFiles");
    env.terminal = platform::environment_variable("TERMINAL");
    if (env.os == platform::HostOs::linux) {
        env.fallback_dirs = [base = env] {
            static std::once_flag once;
            static std::vector<std::string> dirs;
            std::call_once(once, [&base] { dirs = compute_fallback_dirs(base); });
            return dirs;
        };
    }
    return env;
}

std::optional<std::string> find_executable(std::string_view name, const ToolEnvironment& env) {
    if (env.os == platform::HostOs::windows) {
        return platform::windows_paths::find_executable(name, env.path, env.pathext, platform::is_executable_file);
    }
    if (name.empty()) {
        return std::nullopt;
    }
    if (name.find('/') != std::string_view::npos) {
        return platform::is_executable_file(std::string(name)) ? std::optional(std::string(name)) : std::nullopt;
    }
    if (env.path) {
        if (auto found = find_in_dirs(name, split_colon_list(*env.path))) {
            return found;
        }
    }
    if (env.fallback_dirs) {
        return find_in_dirs(name, env.fallback_dirs());
    }
    return std::nullopt;
}

std::vector<std::string> login_shell_path(const std::string& shell, std::chrono::milliseconds limit) {
    // Interactive as well as login: version managers usually extend PATH in the interactive start-up
    // file. The shell runs in a session of its own, without a terminal, and its output is read as data.
    platform::ProcessRequest request{shell, {"-i", "-l", "-c", "env"}, std::nullopt, {}, true};
    const auto result = platform::run_process(request, limit);
    if (!result || result->timed_out) {
        return {};
    }
    std::optional<std::string_view> path;
    for (const auto line : text::split_lines(result->out)) {
        if (line.starts_with("PATH=")) {
            path = line.substr(5);
        }
    }
    return path ? split_colon_list(*path) : std::vector<std::string>{};
}

std::optional<std::string> npm_global_bin(const std::string& npm, std::chrono::milliseconds limit) {
    // npm is a script for node, which lives beside it when both come from a version manager.
    platform::ProcessRequest request{npm, {"prefix", "--global"}, std::nullopt, {parent_folder(npm)}, true};
    const auto result = platform::run_process(request, limit);
    if (!result || result->timed_out || result->exit_code != 0) {
        return std::nullopt;
    }
    const std::string output = text::utf8_lossy(result->out);
    for (const auto line : text::split_lines(output)) {
        const auto prefix = text::trim(line);
        if (prefix.starts_with('/')) {
            return std::string(prefix) + (prefix.ends_with('/') ? "bin" : "/bin");
        }
    }
    return std::nullopt;
}

} // namespace kelvor::tools
