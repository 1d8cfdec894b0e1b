#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "cli/options.hpp"

namespace kelvor::cli {

// What one run of a subcommand works with; defined in cli/commands/context.hpp.
struct Context;

// One subcommand of `kelvor`. The same table answers the command line, the help, the manual page and
// the shell completions, so that no second copy of the names, options or texts can drift.
// Entries are written with designated initialisers; the options and their help may be left out.
struct Subcommand {
    std::string_view name;     // "keys create"
    std::string_view synopsis; // the usage line
    std::string_view summary;  // one short line, for lists and completion menus
    std::string_view help;     // what it does
    std::vector<std::pair<std::string_view, std::string_view>> option_help;
    std::vector<OptionSpec> options;
    std::size_t min_positionals;
    std::size_t max_positionals;
    int (*handler)(Context&, const ParsedOptions&);
    Operand operand = Operand::none; // what the words after the subcommand's own name are
    bool json = true;                // whether it takes --json
};

// What `kelvor` is, in one line and in a paragraph, and what its exit statuses mean: the help and the
// manual page say it with these words.
inline constexpr std::string_view program_summary = "KELVOR 工具箱的命令行";
inline constexpr std::string_view program_description =
    "在终端中使用 KELVOR 工具箱：登录 KELVOR 账户，查看账户概览，管理 API 密钥，检测、安装、配置和启动本机的 AI "
    "编程工具。它运行与桌面应用相同的命令，读写相同的会话和配置。\n";
inline constexpr std::pair<int, std::string_view> exit_statuses[] = {
    {exit_ok, "成功"}, {exit_failure, "命令失败（消息在标准错误）"}, {exit_usage, "命令行有误"}};

// Every subcommand, in the order the help lists them.
const std::vector<Subcommand>& subcommands();

// Names that group actions ("keys", "backups"): alone they list.
bool is_group(std::string_view name);

// True when `name` is the first word of a subcommand (login, status, keys, ...).
bool is_subcommand(std::string_view name);

// Runs a subcommand; `args` starts with its name.
int run_subcommand(std::span<const std::string> args, const Io& io, const CommandRunner& runner,
                   const SessionStorage& storage);

// The help of one subcommand ("keys create"), or the list of all of them when `name` is empty; false
// when there is no such subcommand.
bool print_help(std::string_view name, std::ostream& out);

// The subcommand the user most likely meant by an unknown word ("stauts" → "status"), when one is
// close enough to be a slip of the fingers; the words before it (a group) are included.
std::optional<std::string> nearest_subcommand(std::string_view typed);

// The message for a word that names no subcommand, with the suggestion when there is one.
std::string unknown_subcommand_message(std::string_view typed);

} // namespace kelvor::cli
