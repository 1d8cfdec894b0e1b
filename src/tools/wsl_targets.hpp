#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/registry.hpp"
#include "tools/wsl.hpp"

// The distributions of Windows' subsystem for Linux as targets: which there are, what is installed
// inside each, and where their files are reached from Windows. Everything runs wsl.exe with fixed
// arguments; a name from anyone is used only once the list of distributions holds it.
namespace kelvor::tools::wsl {

// The longest the distribution list may take. wsl.exe answers it without starting a distribution.
inline constexpr std::chrono::milliseconds list_time_limit{15'000};
// The longest one probe may take: it starts a stopped distribution (seconds, more on a cold machine)
// and asks five tools their version inside it.
inline constexpr std::chrono::milliseconds probe_time_limit{60'000};

// Where wsl.exe and the distributions' files are. Development builds take KELVOR_TEST_WSL_EXE (a
// stand-in for the system's wsl.exe) and KELVOR_TEST_WSL_ROOT (a folder standing in for the share:
// "<root>\\<distro>\\home\\<user>\\…").
struct WslSystem {
    // Nothing where there is no subsystem for Linux (any system but Windows).
    std::optional<std::string> wsl_exe;
    std::optional<std::string> test_root;
};

// The running system's: on Windows %SystemRoot%\System32\wsl.exe, or the stand-ins of a development
// build; nothing elsewhere.
WslSystem system_wsl();

struct Distribution {
    std::string name;
    bool is_default = false;
};

// The installed distributions' names from "--list --quiet" alone, which starts none of them: what a
// shell completing a distribution name can wait for. None where list_distributions finds none.
std::vector<std::string> distribution_names(const WslSystem& system);

// The installed distributions, the default one marked (from "--list --verbose", else the registry's
// Lxss key when one is given). No wsl.exe, a failing one, or a list that cannot be read: none.
std::vector<Distribution> list_distributions(const WslSystem& system, platform::Registry* registry = nullptr);

// Refuses a name the list does not hold, before anything runs inside a distribution:
// "WSL 发行版不存在：{}".
Status check_listed(const std::vector<Distribution>& listed, std::string_view distro);

// Runs the probe inside the distribution, within `limit`. Fails with "WSL 发行版 {} 探测超时" when it
// runs out, with the report's message when it cannot be read.
Result<ProbeReport> probe_distribution(const WslSystem& system, std::string_view distro,
                                       std::chrono::milliseconds limit = probe_time_limit);

// What the last successful probe of this distribution found in this process (with the same wsl.exe
// and share), or nothing before one. The home of a distribution does not move while it runs, so a
// caller that must not wait for a distribution to start can take it from here.
std::optional<ProbeReport> last_probe(const WslSystem& system, std::string_view distro);

// The Windows path of a Linux path inside the distribution: on the test root, else below
// "\\\\wsl.localhost" when the distribution is reached there, else below the older "\\\\wsl$".
std::optional<std::string> windows_path(const WslSystem& system, std::string_view distro, std::string_view linux_path);

// A folder picked or typed on Windows, as the distribution's Linux path: the share's forms, and the
// test root.
std::optional<SharePath> linux_path(const WslSystem& system, std::string_view windows_path);

// One distribution as list_wsl_targets answers it: "distro", "isDefault", "home" (null when the probe
// failed), "error" (the probe's failure, else null) and "tools", the status of each probed tool with
// the keys of the local tool list ("supportsInstall" false: nothing is installed inside a
// distribution from here).
Json target_json(const Distribution& distro, const Result<ProbeReport>& report);

// Every distribution with its probe, the probes run side by side.
Json list_targets(const WslSystem& system, platform::Registry* registry,
                  std::chrono::milliseconds limit = probe_time_limit);

// The home folder of a listed distribution, probed; with the same failures as probe_distribution and
// check_listed.
Result<std::string> home_of(const WslSystem& system, std::string_view distro);

} // namespace kelvor::tools::wsl
