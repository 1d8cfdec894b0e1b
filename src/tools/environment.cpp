#include "tools/environment.hpp"

#include <algorithm>
#include <thread>

#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/windows_paths.hpp"

namespace kelvor::tools {

namespace {

// For "/a::b:/c/" the result is "/a" and "/c/": the empty entry and the relative "b" are dropped.
// Order is kept and duplicates stay.
std::vector<std::string> split_colon_list(std::string_view list) {
    std::vector<std::string> dirs;
    std::size_t start = 0;
    // The last entry ends at list.size(), which sets start one past it and ends the loop. An empty
    // list passes through once and adds nothing.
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

// The first folder holding an executable file of that name wins, so the order of dirs is the
// priority.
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

} // namespace

std::string parent_folder(std::string_view path) {
    const auto slash = path.find_last_of(platform::host_os() == platform::HostOs::windows ? "\\/" : "/");
    if (slash == std::string_view::npos) {
        return {};
    }
    // Keeps the root: "/npm" gives "/" while "/usr/bin/npm" gives "/usr/bin". A name without a
    // separator has returned an empty string above.
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

// Works in two steps, because finding npm may itself need the folders from the login shell. If the
// shell yields nothing, npm is still searched for on the base PATH.
LoginFolders compute_login_folders(const ToolEnvironment& base, const std::optional<std::string>& shell,
                                   Urgency urgency) {
    LoginFolders folders;
    // A missing or relative shell path is skipped, which leaves login_shell empty.
    if (shell && shell->starts_with('/')) {
        folders.login_shell = login_shell_path(*shell, base.time_limit, urgency);
    }
    ToolEnvironment with_login = base;
    // The folders are captured by value, and both functions give the same list in this temporary
    // environment. It must not use the process-wide folders, whose computation is what is running
    // here.
    with_login.fallback_dirs = [dirs = folders.login_shell] { return dirs; };
    with_login.login_shell_dirs = with_login.fallback_dirs;
    if (const auto npm = find_npm(with_login)) {
        if (auto bin = npm_global_bin(*npm, base.time_limit, urgency)) {
            folders.fallback.push_back(std::move(*bin));
        }
    }
    // npm's global folder goes in front, so a tool found there is preferred over one in the
    // shell's folders. With npm giving "/n/bin" and the shell "/a", fallback is "/n/bin", "/a" and
    // login_shell is just "/a".
    folders.fallback.insert(folders.fallback.end(), folders.login_shell.begin(), folders.login_shell.end());
    return folders;
}

// The thread captures no pointer to this object, so the object may be destroyed while the
// computation runs. compute must not let an exception escape, since that would end the program.
BackgroundLoginFolders::BackgroundLoginFolders(std::function<LoginFolders()> compute) {
    std::promise<LoginFolders> promise;
    // The future has to be taken before the promise moves into the thread. Sharing it lets many
    // callers read the one result.
    m_folders = promise.get_future().share();
    // Detached: nobody joins it, and a program that ends meanwhile simply ends it.
    std::thread([promise = std::move(promise), compute = std::move(compute)]() mutable {
        promise.set_value(compute());
    }).detach();
}

LoginFolders BackgroundLoginFolders::get(Waiting waiting) const {
    // A wait of zero seconds only asks whether the result is there. Not ready gives empty folders
    // for this call, and a later call can still get the full ones.
    if (waiting == Waiting::never && m_folders.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return {};
    }
    return m_folders.get();
}

ToolEnvironment with_login_folders(ToolEnvironment env, std::shared_ptr<const BackgroundLoginFolders> folders,
                                   Waiting waiting) {
    // Nothing is waited for here: the wait, if there is one, happens when a lookup calls the
    // function. Each function shares ownership of folders, so copies of the environment remain
    // usable on their own.
    env.fallback_dirs = [folders, waiting] { return folders->get(waiting).fallback; };
    env.login_shell_dirs = [folders, waiting] { return folders->get(waiting).login_shell; };
    return env;
}

namespace {

ToolEnvironment base_environment() {
    ToolEnvironment env;
    env.os = platform::host_os();
    // Windows: rebuilt from the registry for every lookup, and passed on to every child.
    env.path = platform::refresh_search_path();
    if (!env.path) {
        env.path = platform::environment_variable("PATH");
    }
    env.pathext = platform::environment_variable("PATHEXT");
    env.local_app_data = platform::environment_variable("LOCALAPPDATA");
    env.program_files = platform::environment_variable("ProgramFiles");
    env.terminal = platform::environment_variable("TERMINAL");
    return env;
}

// Only the first call's urgency has an effect, because the static is initialised once and later
// calls get the same object.
std::shared_ptr<const BackgroundLoginFolders> process_login_folders(Urgency urgency = Urgency::needed) {
    // Made on first use (of a Linux process) and kept for the life of the process.
    static const auto folders = std::make_shared<const BackgroundLoginFolders>([base = base_environment(), urgency] {
        return compute_login_folders(base, platform::environment_variable("SHELL"), urgency);
    });
    return folders;
}

} // namespace

// Starts the computation without waiting for it. Call it early with the wanted urgency, since a
// call to system_tool_environment would otherwise start it as needed.
void prepare_tool_environment(Urgency urgency) {
    if (platform::host_os() == platform::HostOs::linux) {
        process_login_folders(urgency);
    }
}

ToolEnvironment system_tool_environment(Waiting waiting) {
    ToolEnvironment env = base_environment();
    if (env.os == platform::HostOs::linux) {
        // The login shell and npm are first asked when a search needs their folders, not when the
        // environment is made: a command refused for its arguments never gets that far and so starts
        // no child process (npm writes a log of its own even for `npm prefix`).
        env.fallback_dirs = [waiting] { return process_login_folders()->get(waiting).fallback; };
        env.login_shell_dirs = [waiting] { return process_login_folders()->get(waiting).login_shell; };
    }
    return env;
}

// Prefers an npm from PATH outside the system folders, then one from the login shell, and a system
// npm last. If system_dirs holds "/usr/bin" and PATH finds "/usr/bin/npm", an npm in the login
// shell's folders is chosen over it.
std::optional<std::string> find_npm(const ToolEnvironment& env) {
    if (env.os != platform::HostOs::linux) {
        return find_executable("npm", env);
    }
    ToolEnvironment own_path = env;
    // Clearing the fallback on a copy restricts this lookup to PATH, so own tells where the app
    // itself would find npm.
    own_path.fallback_dirs = nullptr;
    const auto own = find_executable("npm", own_path);
    if (own &&
        std::find(env.system_dirs.begin(), env.system_dirs.end(), parent_folder(*own)) == env.system_dirs.end()) {
        return own;
    }
    if (env.login_shell_dirs) {
        if (auto found = find_in_dirs("npm", env.login_shell_dirs())) {
            return found;
        }
    }
    // own can only be a system npm at this point. Without it the full lookup runs, including the
    // fallback folders.
    return own ? own : find_executable("npm", env);
}

std::optional<std::string> find_executable(std::string_view name, const ToolEnvironment& env) {
    if (env.os == platform::HostOs::windows) {
        return platform::windows_paths::find_executable(name, env.path, env.pathext, platform::is_executable_file);
    }
    if (name.empty()) {
        return std::nullopt;
    }
    // A name with a slash is taken as a path and checked as it stands, without a search.
    if (name.find('/') != std::string_view::npos) {
        return platform::is_executable_file(std::string(name)) ? std::optional(std::string(name)) : std::nullopt;
    }
    if (env.path) {
        if (auto found = find_in_dirs(name, split_colon_list(*env.path))) {
            return found;
        }
    }
    // Reached only when PATH has no match, so a tool found there never waits for the login
    // folders.
    if (env.fallback_dirs) {
        return find_in_dirs(name, env.fallback_dirs());
    }
    return std::nullopt;
}

std::optional<std::string> find_program_image(std::string_view name, const ToolEnvironment& env) {
    if (env.os != platform::HostOs::windows) {
        return find_executable(name, env);
    }
    return platform::windows_paths::find_executable(name, env.path, std::string(".exe"), platform::is_program_image);
}

std::vector<std::string> login_shell_path(const std::string& shell, std::chrono::milliseconds limit, Urgency urgency) {
    // Interactive as well as login: version managers usually extend PATH in the interactive start-up
    // file. The shell runs in a session of its own, without a terminal, and its output is read as data.
    const platform::ProcessRequest request{
        .program = shell, .args = {"-i", "-l", "-c", "env"}, .lowest_priority = urgency == Urgency::ahead_of_need};
    const auto result = platform::run_process(request, limit);
    if (!result || result->timed_out) {
        return {};
    }
    // The last matching line is kept, since start-up files may print lines of their own before env
    // runs. The view points into result->out, and split_colon_list copies the parts before that
    // goes away.
    std::optional<std::string_view> path;
    for (const auto line : text::split_lines(result->out)) {
        if (line.starts_with("PATH=")) {
            path = line.substr(5);
        }
    }
    return path ? split_colon_list(*path) : std::vector<std::string>{};
}

std::optional<std::string> npm_global_bin(const std::string& npm, std::chrono::milliseconds limit, Urgency urgency) {
    // npm is a script for node, which lives beside it when both come from a version manager.
    const platform::ProcessRequest request{.program = npm,
                                           .args = {"prefix", "--global"},
                                           .extra_path = {parent_folder(npm)},
                                           .lowest_priority = urgency == Urgency::ahead_of_need};
    const auto result = platform::run_process(request, limit);
    // Unlike the shell query, this one also requires exit code 0, so output from a failed npm run
    // is not taken for a folder.
    if (!result || result->timed_out || result->exit_code != 0) {
        return std::nullopt;
    }
    const std::string output = text::utf8_lossy(result->out);
    for (const auto line : text::split_lines(output)) {
        const auto prefix = text::trim(line);
        // Lines that are not absolute paths, such as notices, are passed over. "/usr/local" gives
        // "/usr/local/bin", and "/" gives "/bin" without a doubled slash.
        if (prefix.starts_with('/')) {
            return std::string(prefix) + (prefix.ends_with('/') ? "bin" : "/bin");
        }
    }
    return std::nullopt;
}

} // namespace kelvor::tools
