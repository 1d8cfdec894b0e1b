#include "commands/handlers.hpp"

#include <algorithm>

#include "core/task_runtime.hpp"
#include "platform/registry.hpp"
#include "tools/wsl_launch.hpp"
#include "tools/wsl_targets.hpp"

namespace kelvor::tools {

Result<Json> list_wsl_targets_command(shell::Services& services, const shell::CommandArgs&) {
    // Starting a stopped distribution takes seconds: the probes run on the blocking pool, each within
    // its own limit.
    auto list = services.runtime.run_blocking<Json>([] {
        const auto registry = platform::make_system_registry();
        return wsl::list_targets(wsl::system_wsl(), registry.get());
    });
    if (!list) {
        return fail("WSL 检测失败：" + list.error());
    }
    return std::move(*list);
}

Result<Json> list_wsl_distributions_command(shell::Services& services, const shell::CommandArgs&) {
    // wsl.exe lists the distributions without starting any: the interface shows them at once and
    // then probes each on its own, saying which one is starting.
    auto list = services.runtime.run_blocking<Json>([] {
        const auto registry = platform::make_system_registry();
        Json list = Json::array();
        for (const auto& distro : wsl::list_distributions(wsl::system_wsl(), registry.get())) {
            list.push_back(Json{{"distro", distro.name}, {"isDefault", distro.is_default}});
        }
        return list;
    });
    if (!list) {
        return fail("WSL 检测失败：" + list.error());
    }
    return std::move(*list);
}

Result<Json> probe_wsl_target_command(shell::Services& services, const shell::CommandArgs& args) {
    auto distro = wsl::parse_target(args.optional_string("target"));
    if (!distro) {
        return std::unexpected(distro.error());
    }
    if (!*distro) {
        return fail("目标无效：windows");
    }
    auto entry = services.runtime.run_blocking<Result<Json>>([&]() -> Result<Json> {
        const auto system = wsl::system_wsl();
        const auto registry = platform::make_system_registry();
        const auto listed = wsl::list_distributions(system, registry.get());
        if (auto known = wsl::check_listed(listed, **distro); !known) {
            return std::unexpected(known.error());
        }
        const auto found = std::ranges::find(listed, **distro, &wsl::Distribution::name);
        // The probe's failure (a distribution that did not start in time) is this entry's "error",
        // as in the whole list.
        Result<wsl::ProbeReport> report = fail("");
        try {
            report = wsl::probe_distribution(system, **distro);
        } catch (const std::exception& e) {
            report = fail(std::string("WSL 探测失败：") + e.what());
        }
        return wsl::target_json(*found, report);
    });
    if (!entry) {
        return fail("WSL 检测失败：" + entry.error());
    }
    return std::move(*entry);
}

Result<Json> launch_tool_wsl_command(shell::Services& services, const shell::CommandArgs& args) {
    auto distro = wsl::parse_target(args.optional_string("target"));
    if (!distro) {
        return std::unexpected(distro.error());
    }
    if (!*distro) {
        return fail("目标无效：windows");
    }
    const LaunchRequest request{args.string("toolId"), args.optional_string("workingDirectory"),
                                args.flag("resumePrevious")};
    auto job = services.runtime.run_blocking<Status>([&] {
        return wsl::launch_in_wsl(wsl::system_wsl(), **distro, request, system_tool_environment(Waiting::never));
    });
    if (!job) {
        return fail("启动任务失败：" + job.error());
    }
    if (!*job) {
        return std::unexpected(job->error());
    }
    return Json(nullptr);
}

Result<Json> wsl_picked_directory(std::string_view target, const Json& picked) {
    auto distro = wsl::parse_target(target);
    if (!distro) {
        return std::unexpected(distro.error());
    }
    if (!picked.is_string() || !*distro) {
        return picked;
    }
    // The picker shows Windows folders; one on the distribution's share is handed back as the Linux
    // path the launch runs in.
    const auto found = wsl::linux_path(wsl::system_wsl(), picked.get<std::string>());
    if (!found || found->distro != **distro) {
        return fail("请选择 WSL 发行版 " + **distro + " 中的目录");
    }
    return Json(found->linux_path);
}

} // namespace kelvor::tools
