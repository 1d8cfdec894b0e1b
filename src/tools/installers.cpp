/*
 * Turns a tool id into a child process and the child's result into a message for the user. The
 * catalogue entry decides the route: a store id leads to winget or, without winget, to a page the
 * user finishes by hand, while an npm package leads to the npm chosen by find_npm. Requests are
 * built by separate functions that start nothing. While npm or an installing winget runs, its
 * notice sits in a list shared under a mutex, which running_operation_notice reads. Failures to
 * start and non-zero exit codes both come back as errors.
 */
#include "tools/installers.hpp"

#include <deque>
#include <list>
#include <mutex>

#include "core/text.hpp"
#include "platform/host.hpp"
#include "platform/windows_paths.hpp"
#include "tools/catalogue.hpp"

namespace kelvor::tools {

namespace {

using platform::HostOs;

// The line limit is applied first and keeps the end of the output; the scalar limit then cuts the
// joined text from its end. Twenty lines of 300 characters make 6019 with their newlines, so the
// last 2019 are dropped.
constexpr std::size_t summary_max_lines = 20;
constexpr std::size_t summary_max_scalars = 4000;

ConfigureOutcome outcome(std::string message, std::optional<std::string> details = std::nullopt) {
    return ConfigureOutcome{std::move(message), std::move(details), {}};
}

// Turns an empty summary into no details at all, so a silent installer does not yield an empty
// details text.
std::optional<std::string> non_empty(std::string text) {
    return text.empty() ? std::nullopt : std::optional(std::move(text));
}

std::string display_name(const ToolDefinition& tool) {
    return std::string(tool.name);
}

// The installs and removals running now, by their notice, so that quitting can ask first: ending
// npm halfway can leave its global folder half-written.
std::mutex running_mutex;
// A list, because each RunningOperation keeps an iterator to its own entry, and list iterators
// stay valid while other operations add or erase theirs.
std::list<std::string> running_notices;

// Holds one notice in the list for as long as the object lives, so every way out of the scope
// removes it, early returns included. Copying is deleted because two owners would erase the same
// entry twice.
class RunningOperation {
public:
    explicit RunningOperation(std::string notice) {
        std::lock_guard lock(running_mutex);
        m_entry = running_notices.insert(running_notices.end(), std::move(notice));
    }
    RunningOperation(const RunningOperation&) = delete;
    RunningOperation& operator=(const RunningOperation&) = delete;
    ~RunningOperation() {
        std::lock_guard lock(running_mutex);
        running_notices.erase(m_entry);
    }

private:
    std::list<std::string>::iterator m_entry;
};

std::string install_notice(const ToolDefinition& tool) {
    return "正在安装 " + display_name(tool) + "，现在退出会中断安装。";
}

std::string uninstall_notice(const ToolDefinition& tool) {
    return "正在卸载 " + display_name(tool) + "，现在退出会中断卸载。";
}

Result<ConfigureOutcome> install_from_store(const ToolDefinition& tool, const ToolEnvironment& env) {
    if (!tool.store_id) {
        return fail("ChatGPT 官方商店安装标识缺失");
    }
    if (const auto winget = find_program_image("winget", env)) {
        // Lives to the end of this block, so the notice also covers the reading of winget's
        // output.
        const RunningOperation running(install_notice(tool));
        const auto result = platform::run_process(winget_request(*winget, *tool.store_id));
        if (!result) {
            return fail("无法启动 ChatGPT 安装器：" + result.error().message);
        }
        const auto summary = summarize_output(result->out, result->err);
        if (result->exit_code != 0) {
            return fail(display_name(tool) + " 安装失败：" + summary);
        }
        return outcome(display_name(tool) + " 安装完成，请刷新本机工具状态", non_empty(summary));
    }
    // Success here means only that the page was opened. No notice is registered, since the
    // installation itself is not run from here.
    if (auto started = platform::start_process(store_page_request(*tool.store_id)); !started) {
        return fail("无法打开 Microsoft Store：" + started.error().message);
    }
    return outcome("已打开 Microsoft Store，请安装 " + display_name(tool) + " 后刷新本机工具状态");
}

} // namespace

std::string summarize_output(std::string_view out, std::string_view err) {
    // npm writes UTF-8; cmd.exe, which runs npm.cmd, writes its own messages in the console's code
    // page. Each line is read in the one it is in.
    const std::string joined = platform::console_output_text(out) + "\n" + platform::console_output_text(err);
    // The kept lines are views into joined, which must therefore outlive them and stay unchanged.
    std::deque<std::string_view> kept;
    for (const auto line : text::split_lines(joined)) {
        if (text::trim(line).empty()) {
            continue;
        }
        kept.push_back(line);
        // Drops the oldest line once a 21st arrives: of 23 non-blank lines, 4 to 23 remain. Errors
        // usually stand last, and standard error is joined after standard output.
        if (kept.size() > summary_max_lines) {
            kept.pop_front();
        }
    }
    std::string summary;
    for (const auto line : kept) {
        if (!summary.empty()) {
            summary += '\n';
        }
        summary += line;
    }
    return std::string(text::first_scalars(summary, summary_max_scalars));
}

platform::ProcessRequest npm_request(const std::string& npm, NpmAction action, std::string_view package,
                                     const ToolEnvironment& env) {
    const std::string verb = action == NpmAction::install ? "install" : "uninstall";
    // An npm.cmd runs through cmd.exe; the platform layer builds that line (see command_line).
    platform::ProcessRequest request;
    request.program = npm;
    request.args = {verb, "--global", std::string(package)};
    if (env.os == HostOs::linux) {
        // For "/opt/node/bin/npm" this adds "/opt/node/bin".
        request.extra_path = {parent_folder(npm)};
    }
    return request;
}

platform::ProcessRequest winget_request(const std::string& winget, std::string_view store_id) {
    return {winget,
            {"install", "--id", std::string(store_id), "--source", "msstore", "--accept-source-agreements",
             "--accept-package-agreements", "--disable-interactivity"},
            std::nullopt,
            {},
            true};
}

platform::ProcessRequest store_page_request(std::string_view store_id) {
    return {"explorer.exe", {"ms-windows-store://pdp/?ProductId=" + std::string(store_id)}, std::nullopt, {}, false};
}

platform::ProcessRequest apps_settings_request() {
    return {"explorer.exe", {"ms-settings:appsfeatures"}, std::nullopt, {}, false};
}

std::optional<std::string> running_operation_notice() {
    std::lock_guard lock(running_mutex);
    if (running_notices.empty()) {
        return std::nullopt;
    }
    // New notices go to the end, so the front is the oldest. It is copied while the lock is held,
    // because its operation may erase the entry right afterwards.
    return running_notices.front();
}

std::string windows_only_message(std::string_view display_name) {
    return std::string(display_name) + "仅在 Windows 上提供，当前系统无法安装、卸载或启动";
}

Result<ConfigureOutcome> install_tool(std::string_view tool_id, const ToolEnvironment& env) {
    const ToolDefinition* tool = find_tool(tool_id);
    if (tool == nullptr) {
        return fail("不支持的工具");
    }
    if (!tool->runs_on(env.os)) {
        return fail(windows_only_message(tool->name));
    }
    // Tested before the npm package, so a tool with a store id never reaches npm.
    if (tool->store_id) {
        return install_from_store(*tool, env);
    }
    if (!tool->npm_package) {
        return fail("该桌面应用需要通过官方商店安装");
    }
    const auto npm = find_npm(env);
    if (!npm) {
        return fail("当前版本需要 Node.js/npm。后续正式安装器将内置隔离运行时。");
    }
    // The lambda limits the notice to the npm run itself: it is gone before the result is
    // examined.
    const auto result = [&] {
        const RunningOperation running(install_notice(*tool));
        return platform::run_process(npm_request(*npm, NpmAction::install, *tool->npm_package, env));
    }();
    if (!result) {
        return fail("无法启动安装程序：" + result.error().message);
    }
    auto summary = summarize_output(result->out, result->err);
    if (result->exit_code != 0) {
        return fail(display_name(*tool) + " 安装失败：" + summary);
    }
    return outcome(display_name(*tool) + " 安装完成", non_empty(std::move(summary)));
}

Result<ConfigureOutcome> uninstall_tool(std::string_view tool_id, const ToolEnvironment& env) {
    // Desktop apps are dealt with first because they are not removed through npm. An unknown id
    // skips this block and is refused below.
    if (const auto* app = find_tool(tool_id); app != nullptr && app->is_desktop_app()) {
        if (!app->runs_on(env.os)) {
            return fail(windows_only_message(app->name));
        }
        if (auto started = platform::start_process(apps_settings_request()); !started) {
            return fail("打开应用管理失败：" + started.error().message);
        }
        return outcome("已打开 Windows 应用管理，请选择对应应用卸载，完成后刷新列表");
    }
    const ToolDefinition* tool = find_tool(tool_id);
    if (tool == nullptr) {
        return fail("不支持的工具");
    }
    if (!tool->npm_package) {
        return fail("仅支持卸载白名单 CLI 工具");
    }
    const auto npm = find_npm(env);
    if (!npm) {
        return fail("卸载需要 Node.js/npm");
    }
    const auto result = [&] {
        const RunningOperation running(uninstall_notice(*tool));
        return platform::run_process(npm_request(*npm, NpmAction::uninstall, *tool->npm_package, env));
    }();
    if (!result) {
        return fail("无法启动卸载程序：" + result.error().message);
    }
    if (result->exit_code != 0) {
        return fail("卸载失败：" + summarize_output(result->out, result->err));
    }
    // A zero exit code from npm does not prove the tool is gone, as another copy may sit in a
    // different searched folder. Finding one still counts as success, but the message says so.
    if (find_executable(tool->executable, env)) {
        return outcome(display_name(*tool) +
                       " 的 npm 卸载已执行，但仍检测到本机安装；请检查其他安装来源，配置与备份已保留");
    }
    return outcome(display_name(*tool) + " 卸载完成，配置与备份已保留");
}

} // namespace kelvor::tools
