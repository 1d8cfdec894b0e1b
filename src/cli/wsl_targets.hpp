#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "cli/options.hpp"
#include "core/json.hpp"

// The command line's part of the subsystem-for-Linux targets: the --wsl option of configure, doctor,
// launch and backups, and the table of `kelvor wsl`.
namespace kelvor::cli {

// The option every subcommand that acts on a target takes.
inline constexpr OptionSpec wsl_option{"wsl", true, Operand::wsl_distro};
inline constexpr std::string_view wsl_option_help = "在此 WSL 发行版中进行（见 kelvor wsl）";

// The hidden word the completion scripts run for the names after --wsl: `kelvor __complete-wsl` prints
// one installed distribution per line from wsl.exe's quick list, starts none, and prints nothing
// where there is no WSL. It is no subcommand, so help and the manual page do not list it.
inline constexpr std::string_view complete_wsl_word = "__complete-wsl";
int complete_wsl(std::ostream& out);

// `args` with the "target" of --wsl, when it was given.
Json with_wsl_target(Json args, const ParsedOptions& options);

// The distributions of list_wsl_targets as a table: one row per distribution and tool, the tools that
// are missing with the command that installs them inside the distribution.
std::string wsl_targets_table(const Json& targets, bool terminal);

} // namespace kelvor::cli
