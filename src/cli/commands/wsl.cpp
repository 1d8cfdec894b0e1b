#include <ostream>

#include "cli/commands/context.hpp"
#include "cli/commands/groups.hpp"
#include "cli/progress.hpp"
#include "cli/wsl_targets.hpp"

// The distributions of the subsystem for Linux: wsl.
namespace kelvor::cli::commands {

namespace {

// The distributions of the subsystem for Linux and the tools inside them.
int wsl_list(Context& ctx, const ParsedOptions&) {
    Result<Json> targets = fail("");
    {
        Progress progress(ctx.io.err, ctx.io.error_is_terminal, "正在检测 WSL 发行版…");
        targets = ctx.run("list_wsl_targets", Json::object());
    }
    if (!targets) {
        return failure(ctx, targets.error().message);
    }
    if (ctx.json) {
        print_json(ctx, *targets);
        return exit_ok;
    }
    ctx.io.out << wsl_targets_table(*targets, ctx.io.output_is_terminal);
    return exit_ok;
}

} // namespace

std::vector<Subcommand> wsl_subcommands() {
    return {
        {.name = "wsl",
         .synopsis = "kelvor wsl",
         .summary = "列出 WSL 发行版及其中的工具",
         .help = "列出本机的 WSL 发行版，以及每个发行版中的命令行工具：是否安装、路径和版本。"
                 "configure、doctor、launch 与 backups 可用 --wsl <发行版> 在发行版中进行。没有 WSL 时列表为空。\n",
         .min_positionals = 1,
         .max_positionals = 1,
         .handler = wsl_list},
    };
}

} // namespace kelvor::cli::commands
