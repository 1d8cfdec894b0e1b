#include "tools/wsl_launch.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/folders.hpp"

namespace kelvor::tools::wsl {

std::vector<std::string> wsl_command(const std::string& wsl_exe, std::string_view distro, const std::string& linux_dir,
                                     const std::string& tool_path, const std::vector<std::string>& tool_args) {
    std::vector<std::string> command{wsl_exe, "-d",  std::string(distro),        "--cd",   linux_dir, "--exec",
                                     "sh",    "-lc", std::string(launch_script), "kelvor", tool_path};
    command.insert(command.end(), tool_args.begin(), tool_args.end());
    return command;
}

platform::ProcessRequest wsl_terminal_request(const std::string& wt, std::string_view tool_id,
                                              const std::string& windows_dir, const std::vector<std::string>& command) {
    std::vector<std::string> args{"-w", "0", "new-tab", "--title", std::string(tool_id), "-d", windows_dir};
    args.insert(args.end(), command.begin(), command.end());
    for (auto& arg : args) {
        arg = escape_for_windows_terminal(arg);
    }
    return {.program = wt, .args = std::move(args), .hide_window = true};
}

Result<std::string> wsl_working_directory(const WslSystem& system, std::string_view distro, std::string_view home,
                                          const std::optional<std::string>& given) {
    std::string linux_dir;
    if (!given || given->empty()) {
        linux_dir = std::string(home);
    } else if (given->starts_with('/')) {
        linux_dir = *given;
    } else if (const auto found = linux_path(system, *given); found && found->distro == distro) {
        linux_dir = found->linux_path;
    } else {
        return fail("请选择存在的绝对工作目录");
    }
    const auto windows = windows_path(system, distro, linux_dir);
    std::error_code error;
    if (!windows || !std::filesystem::is_directory(platform::path_from_text(*windows), error)) {
        return fail("请选择存在的绝对工作目录");
    }
    return linux_dir;
}

Status launch_in_wsl(const WslSystem& system, std::string_view distro, const LaunchRequest& request,
                     const ToolEnvironment& env) {
    if (auto listed = check_listed(list_distributions(system), distro); !listed) {
        return listed;
    }
    if (std::ranges::find(probed_tools, request.tool_id) == probed_tools.end()) {
        return fail("该工具无法在 WSL 中启动");
    }
    auto report = probe_distribution(system, distro);
    if (!report) {
        return std::unexpected(report.error());
    }
    const auto tool = std::ranges::find_if(
        report->tools, [&](const ProbedTool& probed) { return probed.id == request.tool_id && probed.present; });
    if (tool == report->tools.end() || !tool->path) {
        return fail("工具尚未安装");
    }
    auto directory = wsl_working_directory(system, distro, report->home, request.working_directory);
    if (!directory) {
        return std::unexpected(directory.error());
    }
    std::vector<std::string> resume;
    if (request.resume_previous) {
        auto arguments = resume_arguments(request.tool_id);
        if (!arguments) {
            return fail("此工具尚未提供会话恢复适配器");
        }
        resume = std::move(*arguments);
    }
    const auto command = wsl_command(*system.wsl_exe, distro, *directory, *tool->path, resume);
    if (const auto wt = find_program_image("wt", env)) {
        const auto windows_dir = windows_path(system, distro, *directory);
        if (auto started = platform::start_process(wsl_terminal_request(*wt, request.tool_id, *windows_dir, command));
            !started) {
            return fail("打开 Windows Terminal 失败：" + started.error().message);
        }
        return {};
    }
    // Without Windows Terminal wsl.exe opens a console window of its own.
    const std::vector<std::string> args(command.begin() + 1, command.end());
    if (auto started = platform::start_process({.program = command.front(), .args = args, .hide_window = false});
        !started) {
        return fail("启动终端失败：" + started.error().message);
    }
    return {};
}

} // namespace kelvor::tools::wsl
