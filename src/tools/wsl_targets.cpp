#include "tools/wsl_targets.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/text.hpp"
#include "kelvor/build_config.hpp"
#include "platform/folders.hpp"
#include "platform/host.hpp"
#include "platform/process.hpp"
#include "tools/catalogue.hpp"

namespace kelvor::tools::wsl {

using namespace kelvor::text;

namespace {

// The last successful probe of each distribution, by wsl.exe, share and name.
std::mutex probes_mutex;

std::map<std::string, ProbeReport>& remembered_probes() {
    static std::map<std::string, ProbeReport> probes;
    return probes;
}

std::string probe_key(const WslSystem& system, std::string_view distro) {
    return system.wsl_exe.value_or("") + '\n' + system.test_root.value_or("") + '\n' + std::string(distro);
}

constexpr std::string_view lxss_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Lxss";

std::optional<std::string> run_for_text(const WslSystem& system, std::vector<std::string> args) {
    if (!system.wsl_exe) {
        return std::nullopt;
    }
    const auto ran = platform::run_process({.program = *system.wsl_exe, .args = std::move(args)}, list_time_limit);
    // wsl.exe without any distribution answers with a message and a failing status.
    if (!ran || ran->timed_out || ran->exit_code != 0) {
        return std::nullopt;
    }
    return decode_output(ran->out);
}

std::optional<std::string> registry_text(platform::Registry& registry, std::string_view path, std::string_view name) {
    const auto key = registry.open_for_read(platform::RegistryRoot::current_user, path);
    if (!key) {
        return std::nullopt;
    }
    platform::RegistryKeyGuard guard(registry, *key);
    const auto value = registry.query_value(*key, name);
    if (!value || value->type != platform::reg_sz || value->data.size() % 2 != 0) {
        return std::nullopt;
    }
    std::u16string units;
    for (std::size_t i = 0; i + 1 < value->data.size(); i += 2) {
        units.push_back(static_cast<char16_t>(value->data[i] | (value->data[i + 1] << 8)));
    }
    while (!units.empty() && units.back() == u'\0') {
        units.pop_back();
    }
    return utf8_from_utf16(units);
}

// The default distribution as the registry records it: the Lxss key names the default's GUID, whose
// subkey holds its name.
std::optional<std::string> registry_default(platform::Registry& registry) {
    const auto guid = registry_text(registry, lxss_key, "DefaultDistribution");
    if (!guid || guid->empty() || guid->find('\\') != std::string::npos) {
        return std::nullopt;
    }
    return registry_text(registry, std::string(lxss_key) + "\\" + *guid, "DistributionName");
}

bool folder_exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(platform::path_from_text(path), error);
}

} // namespace

WslSystem system_wsl() {
    WslSystem system;
    if (platform::host_os() != platform::HostOs::windows) {
        return system;
    }
    if constexpr (build::development_build) {
        system.test_root = platform::environment_variable("KELVOR_TEST_WSL_ROOT");
        if (auto exe = platform::environment_variable("KELVOR_TEST_WSL_EXE"); exe && !exe->empty()) {
            system.wsl_exe = std::move(exe);
            return system;
        }
    }
    const auto system_root = platform::environment_variable("SystemRoot");
    if (system_root && !system_root->empty()) {
        const std::string exe = *system_root + "\\System32\\wsl.exe";
        std::error_code error;
        if (std::filesystem::is_regular_file(platform::path_from_text(exe), error)) {
            system.wsl_exe = exe;
        }
    }
    return system;
}

std::vector<std::string> distribution_names(const WslSystem& system) {
    const auto quiet = run_for_text(system, {"--list", "--quiet"});
    if (!quiet) {
        return {};
    }
    auto names = parse_quiet_list(*quiet);
    if (!names) {
        return {};
    }
    return std::move(*names);
}

std::vector<Distribution> list_distributions(const WslSystem& system, platform::Registry* registry) {
    const auto names = distribution_names(system);
    if (names.empty()) {
        return {};
    }
    std::optional<std::string> default_name;
    if (const auto verbose = run_for_text(system, {"--list", "--verbose"})) {
        default_name = parse_verbose_default(*verbose);
    }
    if (!default_name && registry != nullptr) {
        default_name = registry_default(*registry);
    }
    std::vector<Distribution> list;
    for (const auto& name : names) {
        list.push_back({.name = name, .is_default = default_name == name});
    }
    return list;
}

Status check_listed(const std::vector<Distribution>& listed, std::string_view distro) {
    const auto found =
        std::find_if(listed.begin(), listed.end(), [&](const Distribution& d) { return d.name == distro; });
    if (found == listed.end()) {
        return fail("WSL 发行版不存在：" + clean_outside_text(distro));
    }
    return {};
}

Result<ProbeReport> probe_distribution(const WslSystem& system, std::string_view distro,
                                       std::chrono::milliseconds limit) {
    if (!system.wsl_exe) {
        return fail("本机没有 WSL");
    }
    if (!valid_distro_name(distro)) {
        return fail("WSL 发行版不存在：" + clean_outside_text(distro));
    }
    const auto ran =
        platform::run_process({.program = *system.wsl_exe,
                               .args = {"-d", std::string(distro), "--exec", "sh", "-lc", std::string(probe_script)}},
                              limit);
    if (!ran) {
        return fail("无法运行 WSL：" + ran.error().message);
    }
    if (ran->timed_out) {
        return fail("WSL 发行版 " + std::string(distro) + " 探测超时");
    }
    // What runs inside the distribution writes UTF-8; wsl.exe's own failure messages are UTF-16.
    const auto text = decode_output(ran->out);
    if (ran->exit_code != 0 && (!text || text->find(probe_start_line) == std::string::npos)) {
        const auto said = decode_output(ran->err.empty() ? ran->out : ran->err);
        const auto first = said ? trim(*said) : std::string_view();
        return fail("WSL 发行版 " + std::string(distro) + " 无法启动" +
                    (first.empty() ? std::string() : "：" + clean_outside_text(first)));
    }
    if (!text) {
        return fail("WSL 探测结果无法解析");
    }
    auto report = parse_probe_report(*text);
    if (report) {
        const std::lock_guard lock(probes_mutex);
        remembered_probes()[probe_key(system, distro)] = *report;
    }
    return report;
}

std::optional<ProbeReport> last_probe(const WslSystem& system, std::string_view distro) {
    const std::lock_guard lock(probes_mutex);
    const auto& remembered = remembered_probes();
    const auto found = remembered.find(probe_key(system, distro));
    return found == remembered.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::string> windows_path(const WslSystem& system, std::string_view distro, std::string_view linux_path) {
    if (system.test_root) {
        return windows_path_of(*system.test_root, distro, linux_path);
    }
    const auto current = windows_path_of("\\\\wsl.localhost", distro, "/");
    if (current && folder_exists(*current)) {
        return windows_path_of("\\\\wsl.localhost", distro, linux_path);
    }
    // Windows 10 before build 19041 names the share "wsl$" only.
    return windows_path_of("\\\\wsl$", distro, linux_path);
}

std::optional<SharePath> linux_path(const WslSystem& system, std::string_view windows_path) {
    if (system.test_root) {
        return share_path_of(windows_path, std::string_view(*system.test_root));
    }
    return share_path_of(windows_path);
}

Json target_json(const Distribution& distro, const Result<ProbeReport>& report) {
    Json tools = Json::array();
    for (const auto id : probed_tools) {
        const ToolDefinition* tool = find_tool(id);
        ToolStatus status = ToolStatus::not_installed(*tool);
        status.supports_install = false;
        if (report) {
            for (const auto& probed : report->tools) {
                if (probed.id == id && probed.present) {
                    status.installed = true;
                    status.executable_path = probed.path;
                    status.version = probed.version;
                }
            }
        }
        tools.push_back(status.to_json());
    }
    Json object = Json::object();
    object["distro"] = distro.name;
    object["isDefault"] = distro.is_default;
    object["home"] = report ? Json(report->home) : Json(nullptr);
    object["error"] = report ? Json(nullptr) : Json(report.error().message);
    object["tools"] = std::move(tools);
    return object;
}

Json list_targets(const WslSystem& system, platform::Registry* registry, std::chrono::milliseconds limit) {
    const auto distros = list_distributions(system, registry);
    // Each stopped distribution takes seconds to start; they start side by side.
    std::vector<Result<ProbeReport>> reports(distros.size(), Result<ProbeReport>(fail("")));
    std::vector<std::thread> probes;
    for (std::size_t i = 0; i < distros.size(); ++i) {
        probes.emplace_back([&, i] {
            // An exception must not leave the thread: it would end the program.
            try {
                reports[i] = probe_distribution(system, distros[i].name, limit);
            } catch (const std::exception& e) {
                reports[i] = fail(std::string("WSL 探测失败：") + e.what());
            }
        });
    }
    for (auto& probe : probes) {
        probe.join();
    }
    Json list = Json::array();
    for (std::size_t i = 0; i < distros.size(); ++i) {
        list.push_back(target_json(distros[i], reports[i]));
    }
    return list;
}

Result<std::string> home_of(const WslSystem& system, std::string_view distro) {
    if (auto listed = check_listed(list_distributions(system), distro); !listed) {
        return std::unexpected(listed.error());
    }
    auto report = probe_distribution(system, distro);
    if (!report) {
        return std::unexpected(report.error());
    }
    return std::move(report->home);
}

} // namespace kelvor::tools::wsl
