#include "toolconfig/wsl_commands.hpp"

#include <algorithm>
#include <chrono>

#include "core/task_runtime.hpp"
#include "platform/folders.hpp"
#include "relay/api_keys.hpp"
#include "relay/kelvor_client.hpp"
#include "relay/relay_request.hpp"
#include "toolconfig/backups.hpp"
#include "toolconfig/configure.hpp"
#include "toolconfig/wsl_target.hpp"

namespace kelvor::toolconfig {

namespace {

namespace wsl = tools::wsl;

bool configurable_inside(std::string_view tool_id) {
    return std::ranges::find(wsl::probed_tools, tool_id) != wsl::probed_tools.end();
}

ConfigEnvironment base_environment(shell::Services& services) {
    const std::string& origin = services.client.origin();
    return system_environment(origin, relay::relay_api_base(origin), nullptr);
}

// The target's environment with its probe; every failure on the way is the command's.
struct Opened {
    WslTarget target;
    ConfigEnvironment env;
};

Result<Opened> open_target(shell::Services& services, const std::string& distro) {
    auto target =
        services.runtime.run_blocking<Result<WslTarget>>([&] { return open_wsl_target(wsl::system_wsl(), distro); });
    if (!target) {
        return fail("WSL 检测失败：" + target.error());
    }
    if (!*target) {
        return std::unexpected(target->error());
    }
    auto env = wsl_environment(base_environment(services), **target);
    if (!env) {
        return std::unexpected(env.error());
    }
    return Opened{std::move(**target), std::move(*env)};
}

Result<std::string> distro_of(const shell::CommandArgs& args) {
    return listed_distro(wsl::system_wsl(), args);
}

// configure_tool answers on the window's thread, so it must not wait for a distribution to start.
// The interface probes every distribution before it shows its rows; a distribution probed in this
// process (so listed then) is configured with what that probe found, and only one never probed is
// listed and probed here (the command line's case, where waiting is fine).
Result<Opened> open_probed_target(shell::Services& services, const shell::CommandArgs& args) {
    auto named = wsl::parse_target(args.optional_string("target"));
    if (named && *named) {
        const auto system = wsl::system_wsl();
        if (auto report = wsl::last_probe(system, **named)) {
            WslTarget target{system, **named, std::move(*report)};
            auto env = wsl_environment(base_environment(services), target);
            if (!env) {
                return std::unexpected(env.error());
            }
            return Opened{std::move(target), std::move(*env)};
        }
    }
    auto distro = distro_of(args);
    if (!distro) {
        return std::unexpected(distro.error());
    }
    return open_target(services, *distro);
}

// The configuration of each of the five tools inside the distribution, with the paths shown as the
// distribution's own.
std::vector<ToolSetup> read_setups(const Opened& opened) {
    const std::vector<std::string_view> ids(wsl::probed_tools.begin(), wsl::probed_tools.end());
    auto setups = read_tool_setups(opened.env, ids, [&](std::string_view id) {
        return std::ranges::any_of(opened.target.report.tools,
                                   [&](const wsl::ProbedTool& tool) { return tool.id == id && tool.present; });
    });
    for (auto& setup : setups) {
        setup.path = shown_path(opened.target, setup.path);
    }
    return setups;
}

// The setups inside the distribution the arguments name, read on the blocking pool.
Result<std::vector<ToolSetup>> setups_of_target(shell::Services& services, const shell::CommandArgs& args) {
    auto distro = distro_of(args);
    if (!distro) {
        return std::unexpected(distro.error());
    }
    auto opened = open_target(services, *distro);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    auto setups = services.runtime.run_blocking<std::vector<ToolSetup>>([&] { return read_setups(*opened); });
    if (!setups) {
        return fail("读取工具配置失败：" + setups.error());
    }
    return std::move(*setups);
}

} // namespace

Result<Json> configure_tool_wsl(shell::Services& services, const shell::CommandArgs& args) {
    // A target that is not even well formed is refused first, as before anything else.
    if (auto named = wsl::parse_target(args.optional_string("target")); !named) {
        return std::unexpected(named.error());
    }
    const auto tool_id = args.string("toolId");
    const auto api_key = args.string("apiKey");
    const auto model = args.string("model");
    // Refusals that need nothing of the distribution come before it is started.
    if (auto checked = check_configure_arguments(base_environment(services), tool_id, api_key, model); !checked) {
        return std::unexpected(checked.error());
    }
    if (!configurable_inside(tool_id)) {
        return fail("该工具无法在 WSL 中配置");
    }
    auto opened = open_probed_target(services, args);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    auto outcome = configure_tool(opened->env, tool_id, api_key, model);
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    for (auto& file : outcome->changed_files) {
        file = shown_path(opened->target, file);
    }
    return outcome->to_json();
}

Result<Json> configure_tools_wsl(shell::Services& services, const shell::CommandArgs& args,
                                 const std::vector<ToolChoice>& choices) {
    auto distro = distro_of(args);
    if (!distro) {
        return std::unexpected(distro.error());
    }
    for (const auto& choice : choices) {
        if (!configurable_inside(choice.tool_id)) {
            return fail("该工具无法在 WSL 中配置");
        }
    }
    auto opened = open_target(services, *distro);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    auto results =
        configure_tools(opened->env, args.string("apiKey"), choices, gateway_tester(services.client.origin()));
    if (!results) {
        return std::unexpected(results.error());
    }
    Json answer = Json::array();
    for (auto& result : *results) {
        if (result.outcome) {
            for (auto& file : result.outcome->changed_files) {
                file = shown_path(opened->target, file);
            }
        }
        answer.push_back(result.to_json());
    }
    return answer;
}

Result<Json> check_tool_setups_wsl(shell::Services& services, const shell::CommandArgs& args,
                                   const std::string& token) {
    auto setups = setups_of_target(services, args);
    if (!setups) {
        return std::unexpected(setups.error());
    }
    const KeyTester test = args.flag("skipTest") ? KeyTester{} : gateway_tester(services.client.origin());
    return check_setups(
        *setups, [&] { return relay::all_api_keys(services.client, token); }, test, std::chrono::system_clock::now());
}

Result<Json> tools_using_key_wsl(shell::Services& services, const shell::CommandArgs& args,
                                 const std::vector<Json>& keys) {
    auto setups = setups_of_target(services, args);
    if (!setups) {
        return std::unexpected(setups.error());
    }
    return tools_using_key(*setups, keys, args.u64("id"), std::chrono::system_clock::now());
}

Result<Json> list_backups_wsl(shell::Services& services, const shell::CommandArgs& args) {
    auto distro = distro_of(args);
    if (!distro) {
        return std::unexpected(distro.error());
    }
    const auto tool_id = args.optional_string("toolId");
    if (tool_id && !configurable_inside(*tool_id)) {
        return fail("该工具无法在 WSL 中配置");
    }
    auto opened = open_target(services, *distro);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    auto entries = list_backups(opened->env, tool_id);
    if (!entries) {
        return std::unexpected(entries.error());
    }
    Json list = Json::array();
    for (auto& entry : *entries) {
        entry.target = shown_path(opened->target, entry.target);
        list.push_back(entry.to_json());
    }
    return list;
}

std::optional<std::string> backup_distro(std::string_view path) {
    const std::string folder = platform::path_text(platform::path_from_text(path).parent_path().filename());
    // No label holds "@", so the first "@wsl-" starts the target.
    constexpr std::string_view marker = "@wsl-";
    const auto at = folder.find(marker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return folder.substr(at + marker.size());
}

namespace {

// The listed distribution a backup belongs to, opened: what its preview and its restore read and
// write inside.
Result<Opened> open_backup_target(shell::Services& services, const std::string& distro) {
    if (!wsl::valid_distro_name(distro)) {
        return fail("该路径不是本应用备份目录中的备份文件，未进行恢复");
    }
    if (auto listed = wsl::check_listed(wsl::list_distributions(wsl::system_wsl()), distro); !listed) {
        return std::unexpected(listed.error());
    }
    return open_target(services, distro);
}

} // namespace

Result<Json> preview_backup_wsl(shell::Services& services, std::string_view path, const std::string& distro) {
    auto opened = open_backup_target(services, distro);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    auto preview = preview_backup(opened->env, path);
    if (!preview) {
        return std::unexpected(preview.error());
    }
    preview->target = shown_path(opened->target, preview->target);
    return preview->to_json();
}

Result<Json> restore_backup_wsl(shell::Services& services, std::string_view path, const std::string& distro) {
    auto opened = open_backup_target(services, distro);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    // The same restore as for this system's files, with the distribution's environment: the label of
    // the backup's folder names the file it goes back to, inside the distribution.
    auto outcome = restore_backup(opened->env, path);
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    for (auto& file : outcome->changed_files) {
        file = shown_path(opened->target, file);
    }
    return outcome->to_json();
}

} // namespace kelvor::toolconfig
