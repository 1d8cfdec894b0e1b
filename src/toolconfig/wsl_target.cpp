#include "toolconfig/wsl_target.hpp"

#include <system_error>

#include "platform/folders.hpp"

namespace kelvor::toolconfig {

bool wsl_target_requested(const shell::CommandArgs& args) {
    const auto target = args.optional_string("target");
    return target && *target != "windows";
}

Result<std::string> listed_distro(const tools::wsl::WslSystem& system, const shell::CommandArgs& args) {
    auto distro = tools::wsl::parse_target(args.optional_string("target"));
    if (!distro) {
        return std::unexpected(distro.error());
    }
    if (!*distro) {
        return fail("目标无效：windows");
    }
    if (auto listed = tools::wsl::check_listed(tools::wsl::list_distributions(system), **distro); !listed) {
        return std::unexpected(listed.error());
    }
    return std::move(**distro);
}

Result<WslTarget> open_wsl_target(const tools::wsl::WslSystem& system, std::string_view distro) {
    auto report = tools::wsl::probe_distribution(system, distro);
    if (!report) {
        return std::unexpected(report.error());
    }
    return WslTarget{system, std::string(distro), std::move(*report)};
}

Result<ConfigEnvironment> wsl_environment(ConfigEnvironment base, const WslTarget& target) {
    const auto home = tools::wsl::windows_path(target.system, target.distro, target.report.home);
    std::error_code error;
    if (!home || !std::filesystem::is_directory(platform::path_from_text(*home), error)) {
        return fail("无法访问 WSL 发行版的文件：" + (home ? *home : target.report.home));
    }
    const auto folder = platform::path_from_text(*home);
    base.profile_dir = [folder] { return std::optional(folder); };
    base.target_label = "@wsl:" + target.distro;
    // The policy of the Claude desktop app is this system's own; nothing inside a distribution has one.
    base.registry = nullptr;
    base.start_elevated_helper = nullptr;
    return base;
}

std::string shown_path(const WslTarget& target, std::string_view windows_path) {
    const auto found = tools::wsl::linux_path(target.system, windows_path);
    if (!found || found->distro != target.distro) {
        return std::string(windows_path);
    }
    return tools::wsl::display_path(found->linux_path, target.report.home, target.distro);
}

} // namespace kelvor::toolconfig
