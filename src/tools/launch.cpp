#include "tools/launch.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/folders.hpp"
#include "platform/host.hpp"
#include "tools/catalogue.hpp"
#include "tools/detection.hpp"
#include "tools/installers.hpp"

namespace kelvor::tools {

namespace {

using platform::HostOs;

// Runs the tool ("$@") and then the user's shell in its place, so that the terminal stays open.
constexpr std::string_view keep_open_script = "\"$@\"; exec \"${SHELL:-/bin/sh}\"";

std::string file_name(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The known terminal a program path stands for, by file name ("gnome-terminal.wrapper" counts as
// gnome-terminal); empty when unknown.
std::string terminal_kind(std::string_view path) {
    std::string name = file_name(path);
    if (name.ends_with(".wrapper")) {
        name.resize(name.size() - 8);
    }
    for (const auto known : known_terminals()) {
        if (name == known) {
            return name;
        }
    }
    return {};
}

// The command as one line for terminals that take a single text and split it into arguments by the
// POSIX shell's quoting rules (GLib's g_shell_parse_argv): every argument single-quoted, a "'" inside
// written as '\''. Splitting involves no shell, so nothing in the arguments is expanded.
std::string quoted_command_line(const std::vector<std::string>& command) {
    std::string line;
    for (const auto& arg : command) {
        if (!line.empty()) {
            line += ' ';
        }
        line += '\'';
        for (const char c : arg) {
            if (c == '\'') {
                line += "'\\''";
            } else {
                line += c;
            }
        }
        line += '\'';
    }
    return line;
}

// A terminal program, followed through links (the Debian alternatives) to a known terminal.
std::string resolve_terminal(const std::string& found, const ToolEnvironment& env) {
    if (!terminal_kind(found).empty() && terminal_kind(found) != "x-terminal-emulator") {
        return found;
    }
    std::error_code error;
    const auto target = std::filesystem::canonical(found, error);
    if (error) {
        return found;
    }
    const std::string kind = terminal_kind(target.string());
    if (kind.empty() || kind == "x-terminal-emulator") {
        return found;
    }
    // The wrapper takes xterm's options; the terminal itself is run when it is installed.
    return find_executable(kind, env).value_or(found);
}

Status launch_desktop(const ToolDefinition& tool, const ToolEnvironment& env) {
    if (env.os != HostOs::windows) {
        return fail(windows_only_message(tool.name));
    }
    const bool claude = tool.id == "claude-desktop";
    const auto path = claude ? find_claude_desktop(env) : find_chatgpt_desktop(env);
    if (!path) {
        return fail(claude ? "Claude 桌面版尚未安装" : "ChatGPT 桌面版尚未安装");
    }
    if (auto started = platform::start_process(desktop_app_request(*path)); !started) {
        return fail(std::string("启动 ") + (claude ? "Claude 桌面版" : "ChatGPT") + " 失败：" +
                    started.error().message);
    }
    return {};
}

Status start_in_terminal(const LaunchRequest& request, const std::string& tool_path, const std::string& directory,
                         const std::vector<std::string>& resume, const ToolEnvironment& env) {
    if (env.os == HostOs::windows) {
        const std::string command = powershell_command_text(tool_path, resume);
        if (const auto wt = find_program_image("wt", env)) {
            if (auto started =
                    platform::start_process(windows_terminal_request(*wt, request.tool_id, directory, command));
                !started) {
                return fail("打开 Windows Terminal 失败：" + started.error().message);
            }
            return {};
        }
        if (auto started = platform::start_process(powershell_request(directory, command)); !started) {
            return fail("启动终端失败：" + started.error().message);
        }
        return {};
    }
    const auto terminal = find_terminal(env);
    if (!terminal) {
        return fail("未找到终端程序，请安装终端模拟器或设置 TERMINAL 环境变量");
    }
    if (auto started =
            platform::start_process(terminal_request(*terminal, request.tool_id, directory, tool_path, resume));
        !started) {
        return fail("启动终端失败：" + started.error().message);
    }
    return {};
}

} // namespace

Result<std::string> check_working_directory(std::string_view directory) {
    std::error_code error;
    if (!platform::is_absolute_path_text(directory) ||
        !std::filesystem::is_directory(platform::path_from_text(directory), error)) {
        return fail("请选择存在的绝对工作目录");
    }
    if (auto resolved = platform::resolve_directory(std::string(directory)); !resolved) {
        return fail("无法访问工作目录：" + resolved.error().message);
    }
    return std::string(directory);
}

std::optional<std::vector<std::string>> resume_arguments(std::string_view tool_id) {
    const auto* tool = find_tool(tool_id);
    if (tool == nullptr || tool->resume_args.empty()) {
        return std::nullopt;
    }
    return std::vector<std::string>(tool->resume_args.begin(), tool->resume_args.end());
}

std::string powershell_command_text(std::string_view tool_path, const std::vector<std::string>& resume) {
    std::string text = "& '";
    for (std::size_t i = 0; i < tool_path.size(); ++i) {
        // PowerShell ends a single-quoted string at U+2018, U+2019, U+201A and U+201B as well as at
        // "'"; each of them is doubled, or a folder named "a’;calc;’" would run commands.
        const std::string_view rest = tool_path.substr(i);
        if (rest.size() >= 3 && rest.starts_with("\xE2\x80") && static_cast<unsigned char>(rest[2]) >= 0x98 &&
            static_cast<unsigned char>(rest[2]) <= 0x9B) {
            text.append(rest.substr(0, 3)).append(rest.substr(0, 3));
            i += 2;
            continue;
        }
        text += tool_path[i];
        if (tool_path[i] == '\'') {
            text += '\'';
        }
    }
    text += "' ";
    for (std::size_t i = 0; i < resume.size(); ++i) {
        text += (i == 0 ? "" : " ") + resume[i];
    }
    return text;
}

std::string escape_for_windows_terminal(std::string_view arg) {
    std::string escaped;
    for (const char c : arg) {
        if (c == ';') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

platform::ProcessRequest windows_terminal_request(const std::string& wt, std::string_view tool_id,
                                                  const std::string& directory, const std::string& command_text) {
    std::vector<std::string> args{"-w",       "0",         "new-tab",        "--title",    std::string(tool_id),
                                  "-d",       directory,   "powershell.exe", "-NoProfile", "-NoExit",
                                  "-Command", command_text};
    for (auto& arg : args) {
        arg = escape_for_windows_terminal(arg);
    }
    return {wt, std::move(args), std::nullopt, {}, true};
}

platform::ProcessRequest powershell_request(const std::string& directory, const std::string& command_text) {
    return {"powershell.exe", {"-NoProfile", "-NoExit", "-Command", command_text}, directory, {}, false};
}

platform::ProcessRequest desktop_app_request(std::string_view app_path) {
    // explorer.exe refuses a path that mixes "/" and "\\" and opens its default folder instead, while
    // the start itself succeeds; the detectors' paths hold forward slashes from their relative parts.
    std::string path(app_path);
    std::replace(path.begin(), path.end(), '/', '\\');
    return {"explorer.exe", {std::move(path)}, std::nullopt, {}, false};
}

const std::vector<std::string_view>& known_terminals() {
    static const std::vector<std::string_view> names{
        "x-terminal-emulator", "gnome-terminal", "kgx",        "ptyxis",     "konsole",   "xfce4-terminal",
        "mate-terminal",       "tilix",          "terminator", "lxterminal", "qterminal", "kitty",
        "alacritty",           "wezterm",        "foot",       "xterm",
    };
    return names;
}

std::optional<std::string> find_terminal(const ToolEnvironment& env) {
    if (env.terminal && !env.terminal->empty()) {
        if (const auto found = find_executable(*env.terminal, env)) {
            return resolve_terminal(*found, env);
        }
    }
    for (const auto name : known_terminals()) {
        if (const auto found = find_executable(name, env)) {
            return resolve_terminal(*found, env);
        }
    }
    return std::nullopt;
}

platform::ProcessRequest terminal_request(const std::string& terminal, std::string_view tool_id,
                                          const std::string& directory, const std::string& tool_path,
                                          const std::vector<std::string>& tool_args) {
    std::vector<std::string> command{"/bin/sh", "-c", std::string(keep_open_script), "kelvor", tool_path};
    command.insert(command.end(), tool_args.begin(), tool_args.end());

    const std::string kind = terminal_kind(terminal);
    const std::string title(tool_id);
    std::vector<std::string> args;
    if (kind == "gnome-terminal") {
        args = {"--working-directory=" + directory, "--"};
    } else if (kind == "konsole") {
        args = {"--workdir", directory, "-e"};
    } else if (kind == "xfce4-terminal") {
        args = {"--working-directory=" + directory, "--title=" + title, "-x"};
    } else if (kind == "kgx") {
        args = {"--working-directory=" + directory, "--title=" + title, "--"};
    } else if (kind == "ptyxis") {
        args = {"--new-window", "--working-directory=" + directory, "--"};
    } else if (kind == "mate-terminal" || kind == "terminator") {
        // "-x": the rest of the command line is the command, argument by argument.
        args = {"--working-directory=" + directory, "--title=" + title, "-x"};
    } else if (kind == "tilix") {
        // Tilix joins what follows "-e" into one command line and splits it again.
        args = {"--working-directory=" + directory, "--title=" + title, "-e"};
    } else if (kind == "lxterminal") {
        args = {"--working-directory=" + directory, "--title=" + title};
    } else if (kind == "qterminal") {
        args = {"--workdir", directory, "-e"};
    } else if (kind == "kitty") {
        args = {"--directory", directory, "--title", title};
    } else if (kind == "alacritty") {
        args = {"--working-directory", directory, "--title", title, "-e"};
    } else if (kind == "wezterm") {
        args = {"start", "--cwd", directory, "--"};
    } else if (kind == "foot") {
        args = {"--working-directory=" + directory, "--title=" + title};
    } else if (kind == "xterm") {
        args = {"-T", title, "-e"};
    } else {
        // x-terminal-emulator and unknown terminals: the xterm convention, "-e" and the command; the
        // folder comes from the process's own working directory.
        args = {"-e"};
    }
    if (kind == "tilix") {
        // One quoted line keeps every argument whole through the joining and splitting.
        args.push_back(quoted_command_line(command));
    } else if (kind == "lxterminal") {
        args.push_back("--command=" + quoted_command_line(command));
    } else {
        args.insert(args.end(), command.begin(), command.end());
    }
    // Also the process's own working directory, for terminals that take the folder only that way.
    return {terminal, std::move(args), directory, {parent_folder(tool_path)}, true};
}

Status launch_tool(const LaunchRequest& request, const ToolEnvironment& env) {
    const ToolDefinition* tool = find_tool(request.tool_id);
    if (tool == nullptr) {
        return fail("不支持的工具");
    }
    if (tool->is_desktop_app()) {
        return launch_desktop(*tool, env);
    }
    const auto tool_path = find_executable(tool->id, env);
    if (!tool_path) {
        return fail("工具尚未安装");
    }
    auto directory = check_working_directory(request.working_directory.value_or(""));
    if (!directory) {
        return std::unexpected(directory.error());
    }
    std::vector<std::string> resume;
    if (request.resume_previous) {
        auto arguments = resume_arguments(tool->id);
        if (!arguments) {
            return fail("此工具尚未提供会话恢复适配器");
        }
        resume = std::move(*arguments);
    }
    return start_in_terminal(request, *tool_path, *directory, resume, env);
}

} // namespace kelvor::tools
