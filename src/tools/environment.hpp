#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.hpp"

namespace kelvor::tools {

// The longest a version probe, the PowerShell package query or the login-shell query may run before
// the child and its children are ended: a tool that hangs must not hold up the tool list.
inline constexpr std::chrono::milliseconds probe_time_limit{10'000};

// The longest the PowerShell query for the ChatGPT desktop app may run. A PowerShell that starts cold
// (after a boot, with a virus scanner looking at its modules) takes well over ten seconds to load the
// Appx module; a shorter limit would report an installed app as missing.
inline constexpr std::chrono::milliseconds powershell_query_time_limit{30'000};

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
    // Linux: the PATH of the user's login shell, where npm is looked for (see find_npm).
    std::function<std::vector<std::string>()> login_shell_dirs;
    // Linux: the folders of the system's own programs, which make up the PATH a program started from
    // the desktop gets. An npm there is the system's, not necessarily the one the user works with.
    std::vector<std::string> system_dirs{"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",  "/usr/bin",
                                         "/sbin",           "/bin",           "/usr/games", "/usr/local/games",
                                         "/snap/bin"};
    // Windows: LOCALAPPDATA and ProgramFiles, where the Claude desktop app is looked for.
    std::optional<std::string> local_app_data;
    std::optional<std::string> program_files;
    // Linux: the user's preferred terminal emulator (TERMINAL).
    std::optional<std::string> terminal;
    // Time limit of every query that waits for a child, and of the PowerShell package query.
    std::chrono::milliseconds time_limit = probe_time_limit;
    std::chrono::milliseconds powershell_time_limit = powershell_query_time_limit;
};

// What the user's login shell adds on Linux: its PATH, and the fallback folders (npm's global bin
// folder, then that PATH).
struct LoginFolders {
    std::vector<std::string> login_shell;
    std::vector<std::string> fallback;
};

// Why the login folders are worked out: a command needs them now, or the desktop app gets them ready
// once its window has painted, before anyone asks. Work done ahead of need runs its children at the
// lowest CPU priority, so it never competes with what the user is looking at.
enum class Urgency { needed, ahead_of_need };

// Computes them: the login shell `shell` (nothing when absent or not an absolute path) asked for its
// PATH, and the global bin folder of the npm that find_npm chooses with that PATH.
LoginFolders compute_login_folders(const ToolEnvironment& base, const std::optional<std::string>& shell,
                                   Urgency urgency = Urgency::needed);

// Whether a caller may wait for the login folders. The login shell and npm may take up to 10 s each;
// the main thread (launch_tool is a synchronous command) must never wait for them.
enum class Waiting { allowed, never };

// Login folders computed once, on a thread of their own, from construction on.
class BackgroundLoginFolders {
public:
    explicit BackgroundLoginFolders(std::function<LoginFolders()> compute);
    // The folders; with Waiting::never empty ones while the computation is still running.
    LoginFolders get(Waiting waiting) const;

private:
    std::shared_future<LoginFolders> m_folders;
};

// `env` with its fallback and login-shell folders read from `folders`.
ToolEnvironment with_login_folders(ToolEnvironment env, std::shared_ptr<const BackgroundLoginFolders> folders,
                                   Waiting waiting);

// Starts computing this process's login folders in the background (once per process) and returns at
// once, so that they are usually known before anyone asks. The first call decides the urgency: a
// command that needs them starts the work at normal priority even when the desktop app has not yet
// asked for it ahead of need.
void prepare_tool_environment(Urgency urgency = Urgency::needed);

// The environment of this process. On Linux the login folders come from the computation that
// prepare_tool_environment starts (started by the first search that needs them when it has not
// been); with Waiting::never a caller that comes before they are known searches PATH alone.
ToolEnvironment system_tool_environment(Waiting waiting = Waiting::allowed);

// Finds a program by name. Windows: the PATH/PATHEXT search. Linux: an executable regular file in a
// folder of PATH, then in the fallback folders. A name with a folder part is looked at directly.
// Returns the path as built from the folder and the name.
std::optional<std::string> find_executable(std::string_view name, const ToolEnvironment& env);

// Finds a program that must be the real thing, never a script of the same name: Windows Terminal
// ("wt") and winget. Windows: the PATH search for "<name>.exe" alone, and only a file that
// platform::is_program_image accepts counts, so that a wt.cmd earlier on PATH is passed over rather
// than run through cmd.exe with the user's working folder in its line. Elsewhere find_executable.
std::optional<std::string> find_program_image(std::string_view name, const ToolEnvironment& env);

// The npm that installs and removes tools. Linux: the one on the app's own PATH unless that is in one
// of the system folders; else the one the user's login shell finds, when it finds one; else the usual
// lookup. A program started from the desktop gets a minimal PATH, whose /usr/bin/npm (with a prefix
// only root may write to) is not the npm the user works with (a version manager's, say). Windows: the
// usual lookup.
std::optional<std::string> find_npm(const ToolEnvironment& env);

// The PATH of the user's login shell: `shell` run as an interactive login shell that prints its
// environment. Empty when the shell cannot be run, takes longer than the limit or prints no PATH.
std::vector<std::string> login_shell_path(const std::string& shell, std::chrono::milliseconds limit,
                                          Urgency urgency = Urgency::needed);

// npm's global bin folder ("<prefix>/bin"), asked from the npm found at `npm`; nothing when npm fails
// or takes longer than the limit.
std::optional<std::string> npm_global_bin(const std::string& npm, std::chrono::milliseconds limit,
                                          Urgency urgency = Urgency::needed);

// The folder part of a path ("" when there is none).
std::string parent_folder(std::string_view path);

} // namespace kelvor::tools
