#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/command_args.hpp"
#include "core/result.hpp"
#include "toolconfig/config_files.hpp"
#include "tools/wsl_targets.hpp"

// A distribution of the subsystem for Linux as the target of the configuration commands: its home on
// the Windows file share stands in for the profile folder, so the same adapters, backups and safe
// replacement apply; backups stay on the Windows side under labels that carry the target.
namespace kelvor::toolconfig {

struct WslTarget {
    tools::wsl::WslSystem system;
    std::string distro;
    tools::wsl::ProbeReport report;
};

// Whether a command's "target" argument names something other than this system ("windows" or absent);
// such calls go to the functions below, which refuse an invalid target.
bool wsl_target_requested(const shell::CommandArgs& args);

// The distribution of a "target" argument ("wsl:<distro>"), checked against the distribution list
// before anything runs inside it: "目标无效：{}", "WSL 发行版不存在：{}".
Result<std::string> listed_distro(const tools::wsl::WslSystem& system, const shell::CommandArgs& args);

// The listed distribution, probed for its home and tools.
Result<WslTarget> open_wsl_target(const tools::wsl::WslSystem& system, std::string_view distro);

// `base` with the distribution's home as the profile folder and the target in the backup labels.
// "无法访问 WSL 发行版的文件：{}" when the home cannot be reached on the share.
Result<ConfigEnvironment> wsl_environment(ConfigEnvironment base, const WslTarget& target);

// A path on the share as the user is shown it ("~/.codex/config.toml (WSL: Ubuntu)"); any other text
// unchanged.
std::string shown_path(const WslTarget& target, std::string_view windows_path);

} // namespace kelvor::toolconfig
