/*
 * Runs the subcommands that work on one named tool. Testing, installing and uninstalling pass the
 * tool id to a table command and print its answer. `launch` picks one of four ways in a fixed
 * order: inside a WSL distribution, as a desktop app, in the current terminal when there is no
 * desktop, or through `launch_tool` with a local folder. The order matters because a later way
 * resolves the folder against this machine, which would be wrong for a distribution's path.
 */
#include <filesystem>
#include <ostream>
#include <system_error>

#include "cli/commands/context.hpp"
#include "cli/commands/groups.hpp"
#include "cli/format.hpp"
#include "cli/progress.hpp"
#include "cli/wsl_targets.hpp"
#include "platform/folders.hpp"
#include "platform/terminal.hpp"
#include "tools/catalogue.hpp"
#include "tools/environment.hpp"
#include "tools/launch.hpp"

// The tools of this machine: testing a key with one, installing, uninstalling and launching it.
namespace kelvor::cli::commands {

namespace {

// The choice of key source is checked before `chosen_key` runs, so a wrong combination of switches
// ends as a usage error before a key is fetched.
int test_connection(Context& ctx, const ParsedOptions& options) {
    if (!one_key_source(options)) {
        return usage_error(ctx, "请用 --key-stdin 或 --key-id 给出密钥（二选一）", "test");
    }
    auto key = chosen_key(ctx, options);
    if (!key) {
        return failure(ctx, key.error().message);
    }
    // `at(1)` holds because the descriptor demands two positionals, the subcommand and the tool.
    auto answer = ctx.run("test_tool_connection", Json{{"toolId", options.positionals.at(1)}, {"apiKey", *key}});
    if (!answer) {
        return failure(ctx, answer.error().message);
    }
    if (ctx.json) {
        print_json(ctx, *answer);
        return exit_ok;
    }
    ctx.io.out << format::printable(answer->value("message", "")) << '\n';
    // The model list is optional: if it is missing or not an array, only the message is printed.
    // Entries that are not strings are passed over.
    if (const auto models = answer->find("models"); models != answer->end() && models->is_array()) {
        for (const auto& model : *models) {
            if (model.is_string()) {
                ctx.io.out << "  " << format::printable(model.get<std::string>()) << '\n';
            }
        }
    }
    return exit_ok;
}

// Shared by both directions; `install` selects the progress text and the command name, and
// everything else is the same.
int install_or_uninstall(Context& ctx, const ParsedOptions& options, bool install) {
    const std::string tool_id = options.positionals.at(1);
    // A placeholder until the command has answered. The block ends the progress display before the
    // outcome or the error is printed.
    Result<Json> outcome = fail("");
    {
        Progress progress(ctx.io.err, ctx.io.error_is_terminal,
                          (install ? "正在安装 " : "正在卸载 ") + format::printable(tool_name(tool_id)) + "…");
        outcome = ctx.run(install ? "install_tool" : "uninstall_tool", Json{{"toolId", tool_id}});
    }
    if (!outcome) {
        return failure(ctx, outcome.error().message);
    }
    print_outcome(ctx, *outcome);
    return exit_ok;
}

// Handlers take only the context and the options, so these two wrappers supply the flag.
int install(Context& ctx, const ParsedOptions& options) {
    return install_or_uninstall(ctx, options, true);
}
int uninstall(Context& ctx, const ParsedOptions& options) {
    return install_or_uninstall(ctx, options, false);
}

// Without a desktop there is no terminal window to open: the tool takes over this terminal instead,
// started directly from its path with its own arguments.
int launch_here(Context& ctx, const std::string& tool_id, const std::string& directory, bool resume) {
    // `launch` lets an unknown id through to this point, so it is refused here before the
    // environment is searched.
    const auto* tool = tools::find_tool(tool_id);
    if (tool == nullptr) {
        return failure(ctx, "不支持的工具");
    }
    const auto env = tools::system_tool_environment();
    const auto path = tools::find_executable(tool->id, env);
    if (!path) {
        return failure(ctx, "工具尚未安装");
    }
    // The checked value, not the text passed in, becomes the tool's working directory.
    auto checked = tools::check_working_directory(directory);
    if (!checked) {
        return failure(ctx, checked.error().message);
    }
    std::vector<std::string> args;
    if (resume) {
        // A tool without resume arguments is an error here; starting it anyway would silently open
        // a new session although `--resume` was given.
        auto resume_args = tools::resume_arguments(tool->id);
        if (!resume_args) {
            return failure(ctx, "此工具尚未提供会话恢复适配器");
        }
        args = std::move(*resume_args);
    }
    // The tool writes to the same terminal, so text still held in these buffers would otherwise
    // show up after its output.
    ctx.io.out << std::flush;
    ctx.io.err << std::flush;
    // The order is executable, arguments, working directory, then a list of folders holding the
    // executable's own one.
    auto ran = platform::run_in_this_terminal({*path, args, *checked, {tools::parent_folder(*path)}, false});
    if (!ran) {
        return failure(ctx, "启动 " + std::string(tool->name) + " 失败：" + ran.error().message);
    }
    // The value from the run becomes the exit status of `kelvor` itself.
    return *ran;
}

int launch(Context& ctx, const ParsedOptions& options) {
    const std::string tool_id = options.positionals.at(1);
    const bool resume = options.has("resume");
    if (options.has("wsl")) {
        // The folder is the distribution's (a Linux path or one on its share), its home when none is
        // given; the distribution checks it.
        Json args{{"toolId", tool_id}, {"resumePrevious", resume}};
        // Without `--dir` the key is left out altogether; the local current folder is not filled
        // in.
        if (const auto dir = options.value("dir")) {
            args["workingDirectory"] = *dir;
        }
        auto done = ctx.run("launch_tool", with_wsl_target(std::move(args), options));
        if (!done) {
            return failure(ctx, done.error().message);
        }
        if (ctx.json) {
            print_json(ctx, nullptr);
        }
        return exit_ok;
    }
    // A desktop app is started without a folder, and `resumePrevious` is false whatever `--resume`
    // says. An id missing from the catalogue falls through to the code below.
    if (const auto* tool = tools::find_tool(tool_id); tool != nullptr && tool->is_desktop_app()) {
        auto done = ctx.run("launch_tool", Json{{"toolId", tool_id}, {"resumePrevious", false}});
        if (!done) {
            return failure(ctx, done.error().message);
        }
        if (ctx.json) {
            print_json(ctx, nullptr);
        }
        return exit_ok;
    }
    // A relative folder is taken from where the user stands; without one, the current folder.
    std::error_code error;
    // The overload with `error` returns an empty path on failure and does not throw. An empty path
    // skips the next step and is passed on as empty text.
    std::filesystem::path directory =
        options.value("dir") ? platform::path_from_text(*options.value("dir")) : std::filesystem::current_path(error);
    if (!directory.empty() && directory.is_relative()) {
        directory = std::filesystem::absolute(directory, error);
    }
    // From `/home/u/work`, `--dir ../app` first becomes `/home/u/work/../app` and is then
    // shortened to `/home/u/app`. The shortening works on the text alone and does not look at the
    // disk.
    const std::string directory_text = platform::path_text(directory.lexically_normal());
    if (!platform::has_desktop()) {
        return launch_here(ctx, tool_id, directory_text, resume);
    }
    auto done = ctx.run("launch_tool",
                        Json{{"toolId", tool_id}, {"workingDirectory", directory_text}, {"resumePrevious", resume}});
    if (!done) {
        return failure(ctx, done.error().message);
    }
    if (ctx.json) {
        print_json(ctx, nullptr);
    }
    return exit_ok;
}

} // namespace

// `configure` and `doctor` come from functions of their own and are only placed in order here. For
// `--dir`, `Operand::directory` makes the completion scripts offer folders as its value;
// `--key-id` has no such kind, so they offer nothing after it.
std::vector<Subcommand> tool_subcommands() {
    return {
        {.name = "test",
         .synopsis = "kelvor test <工具> (--key-stdin | --key-id <ID>)",
         .summary = "用 API Key 测试连接",
         .help = "用 API Key 测试连接，并列出此 Key 可用的模型。\n",
         .option_help = {{"--key-stdin", "从标准输入读取 API Key"},
                         {"--key-id <ID>", "使用账户中此 ID 的密钥（密钥不经过命令行或终端）"}},
         .options = {{"key-stdin"}, {.name = "key-id", .takes_value = true}},
         .min_positionals = 2,
         .max_positionals = 2,
         .handler = test_connection,
         .operand = Operand::tool},
        configure_subcommand(),
        doctor_subcommand(),
        {.name = "install",
         .synopsis = "kelvor install <工具>",
         .summary = "安装工具",
         .help = "安装工具（运行官方 npm 包安装命令）。\n",
         .min_positionals = 2,
         .max_positionals = 2,
         .handler = install,
         .operand = Operand::tool},
        {.name = "uninstall",
         .synopsis = "kelvor uninstall <工具>",
         .summary = "卸载工具",
         .help = "卸载工具。已有配置与备份将保留。\n",
         .min_positionals = 2,
         .max_positionals = 2,
         .handler = uninstall,
         .operand = Operand::tool},
        {.name = "launch",
         .synopsis = "kelvor launch <工具> [--dir <目录>] [--resume]",
         .summary = "在工作目录中启动工具",
         .help = "在工作目录中启动工具。有桌面时在新的终端窗口中启动；没有桌面时（例如通过 SSH）直接在当前终端运行。\n",
         .option_help = {{"--dir <目录>", "工作目录，默认当前目录（与 --wsl 同用时默认为发行版的主目录）"},
                         {"--resume", "恢复此目录的上次会话（codex、claude）"},
                         {"--wsl <发行版>", wsl_option_help}},
         .options = {{.name = "dir", .takes_value = true, .value = Operand::directory}, {"resume"}, wsl_option},
         .min_positionals = 2,
         .max_positionals = 2,
         .handler = launch,
         .operand = Operand::tool},
    };
}

} // namespace kelvor::cli::commands
