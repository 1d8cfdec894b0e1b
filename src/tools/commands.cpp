#include "commands/handlers.hpp"
#include "core/task_runtime.hpp"
#include "tools/catalogue.hpp"
#include "tools/detection.hpp"
#include "tools/installers.hpp"
#include "tools/launch.hpp"
#include "tools/working_directory.hpp"

namespace kelvor::tools {

namespace {

// Takes the two layers apart. A failed job gets the given prefix in front of its message, while an
// error reported by the tool function passes through unchanged.
Result<Json> outcome_json(const std::expected<Result<ConfigureOutcome>, std::string>& job, std::string_view failed) {
    if (!job) {
        return fail(std::string(failed) + job.error());
    }
    if (!*job) {
        return std::unexpected(job->error());
    }
    return (*job)->to_json();
}

} // namespace

Result<Json> get_tool_catalogue_command(shell::Services&, const shell::CommandArgs&) {
    return catalogue_json();
}

Result<Json> get_tool_statuses_command(shell::Services& services, const shell::CommandArgs&) {
    // Starts the login folder computation before the job is queued, so it can already be under way
    // when detection asks for it.
    prepare_tool_environment();
    // detect_tools returns plain JSON rather than a Result, so there is just the job's own error
    // to check.
    auto job = services.runtime.run_blocking<Json>([] { return detect_tools(system_tool_environment()); });
    if (!job) {
        return fail("本机工具检测失败：" + job.error());
    }
    return std::move(*job);
}

Result<Json> install_tool_command(shell::Services& services, const shell::CommandArgs& args) {
    const std::string tool_id = args.string("toolId");
    // The lambda may hold tool_id by reference because the job's outcome is already in hand when
    // run_blocking returns.
    auto job = services.runtime.run_blocking<Result<ConfigureOutcome>>(
        [&tool_id] { return install_tool(tool_id, system_tool_environment()); });
    return outcome_json(job, "安装任务异常结束：");
}

Result<Json> uninstall_tool_command(shell::Services& services, const shell::CommandArgs& args) {
    const std::string tool_id = args.string("toolId");
    auto job = services.runtime.run_blocking<Result<ConfigureOutcome>>(
        [&tool_id] { return uninstall_tool(tool_id, system_tool_environment()); });
    return outcome_json(job, "卸载任务失败：");
}

Result<Json> launch_tool_command(shell::Services& services, const shell::CommandArgs& args) {
    if (const auto target = args.optional_string("target"); target && *target != "windows") {
        return launch_tool_wsl_command(services, args);
    }
    const LaunchRequest request{args.string("toolId"), args.optional_string("workingDirectory"),
                                args.flag("resumePrevious")};
    // On the blocking pool: launching the ChatGPT app first asks a PowerShell where it is installed,
    // which can take many seconds, and the window must keep responding meanwhile. A launch starts at
    // once all the same: it does not wait for the login shell's folders while they are worked out.
    auto job = services.runtime.run_blocking<Status>(
        [&request] { return launch_tool(request, system_tool_environment(Waiting::never)); });
    if (!job) {
        return fail("启动任务失败：" + job.error());
    }
    if (!*job) {
        return std::unexpected(job->error());
    }
    return Json(nullptr);
}

Result<Json> default_tool_directory_command(shell::Services&, const shell::CommandArgs&) {
    // The launch dialog asks for this first: the folders a launch may need are computed meanwhile.
    prepare_tool_environment();
    auto directory = default_tool_directory();
    if (!directory) {
        return std::unexpected(directory.error());
    }
    return Json(std::move(*directory));
}

Result<Json> select_tool_directory_command(shell::Services& services, const shell::CommandArgs& args) {
    // Windows shows the folder browser through a hidden PowerShell; elsewhere the desktop shell
    // provides its own chooser.
    FolderChooser choose = services.pick_folder;
    if (platform::host_os() == platform::HostOs::windows) {
        choose = powershell_folder_picker;
    }
    if (!choose) {
        return fail("目录选择器不可用，请手动输入目录");
    }
    auto job = services.runtime.run_blocking<Result<std::optional<std::string>>>(
        [&choose] { return select_tool_directory(choose); });
    if (!job) {
        return fail("目录选择任务失败：" + job.error());
    }
    if (!*job) {
        return std::unexpected(job->error());
    }
    const Json picked = **job ? Json(***job) : Json(nullptr);
    if (const auto target = args.optional_string("target"); target && *target != "windows") {
        return wsl_picked_directory(*target, picked);
    }
    return picked;
}

} // namespace kelvor::tools
