#pragma once

#include <string>

#include "cli/options.hpp"
#include "core/json.hpp"

// The command line's part of the subsystem-for-Linux targets: the --wsl option of configure, doctor,
// launch and backups, and the table of `kelvor wsl`.
namespace kelvor::cli {

// The option every subcommand that acts on a target takes.
inline constexpr OptionSpec wsl_option{"wsl", true, Operand::none};
inline constexpr std::string_view wsl_option_help = "在此 WSL 发行版中进行（见 kelvor wsl）";

// `args` with the "target" of --wsl, when it was given.
Json with_wsl_target(Json args, const ParsedOptions& options);

// The distributions of list_wsl_targets as a table: one row per distribution and tool, the tools that
// are missing with the command that installs them inside the distribution.
std::string wsl_targets_table(const Json& targets, bool terminal);

} // namespace kelvor::cli
