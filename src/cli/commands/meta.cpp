/*
 * Turns command-line words into lookups and runs on the shared command table. `meta_subcommands`
 * returns the descriptors, and each handler gets the context and the parsed options, where
 * `positionals[0]` is the subcommand's own word and operands start at index 1. `call` puts its
 * JSON through three checks (syntax, object, number spelling) before `ctx.run` sees it. Results go
 * to `ctx.io.out` and the messages written here go to `ctx.io.err`, so the output can be piped.
 */
#include <iterator>
#include <ostream>

#include "cli/commands/context.hpp"
#include "cli/commands/groups.hpp"
#include "cli/completion.hpp"
#include "commands/command_table.hpp"
#include "commands/number_texts.hpp"
#include "core/json_reader.hpp"

// The subcommands about kelvor itself and its command table: call, commands, completion and help.
namespace kelvor::cli::commands {

namespace {

// The switch has no default, so a compiler can warn when an enumerator is added without a name
// here. The empty string is returned only for a value outside the three cases.
const char* execution_name(shell::Execution execution) {
    switch (execution) {
    case shell::Execution::synchronous:
        return "sync";
    case shell::Execution::asynchronous:
        return "async";
    case shell::Execution::blocking:
        return "blocking";
    }
    return "";
}

// Both forms walk the same table. In text, a synchronous command `c` with a required `a` and an
// optional `b` becomes `c`, `sync`, `a` and `b?` joined by tabs; in JSON the `?` becomes
// `required: false`.
int list_commands(Context& ctx, const ParsedOptions&) {
    if (ctx.json) {
        Json commands = Json::array();
        for (const auto& command : shell::command_table()) {
            Json args = Json::array();
            for (const auto& arg : command.args) {
                args.push_back(Json{{"key", arg.key}, {"required", arg.required}});
            }
            commands.push_back(
                Json{{"name", command.name}, {"execution", execution_name(command.execution)}, {"args", args}});
        }
        print_json(ctx, commands);
        return exit_ok;
    }
    for (const auto& command : shell::command_table()) {
        ctx.io.out << command.name << '\t' << execution_name(command.execution);
        for (const auto& arg : command.args) {
            ctx.io.out << '\t' << arg.key << (arg.required ? "" : "?");
        }
        ctx.io.out << '\n';
    }
    return exit_ok;
}

} // namespace

// Without a third word the command runs with an empty object, not null. Text that does not parse
// or is not an object ends in `exit_usage`; a number refused by the check goes through `failure`
// instead.
int call(Context& ctx, const ParsedOptions& options) {
    Json arguments = Json::object();
    if (options.positionals.size() == 3) {
        // A copy, because `-` replaces it with the whole of standard input. It must stay alive for
        // the error description and the number check below.
        std::string text = options.positionals[2];
        if (text == "-") {
            text.assign(std::istreambuf_iterator<char>(ctx.io.in), std::istreambuf_iterator<char>());
        }
        auto parsed = json_reader::parse_json_bounded(text);
        if (!parsed) {
            ctx.io.err << "参数不是有效的 JSON：" << json_reader::describe(text, parsed.error()) << '\n';
            return exit_usage;
        }
        arguments = std::move(*parsed);
        if (!arguments.is_object()) {
            ctx.io.err << "参数必须是 JSON 对象\n";
            return exit_usage;
        }
        // Needs the source text beside the parsed value: `1.0` and `1e0` parse to the same number,
        // and only the text still tells them apart. This has to come before `arguments` is moved
        // into `ctx.run`.
        if (auto checked = shell::check_number_texts(options.positionals[1], arguments, shell::number_texts(text));
            !checked) {
            return failure(ctx, checked.error().message);
        }
    }
    const auto result = ctx.run(options.positionals[1], std::move(arguments));
    if (!result) {
        return failure(ctx, result.error().message);
    }
    print_json(ctx, *result);
    return exit_ok;
}

namespace {

int help(Context& ctx, const ParsedOptions& options) {
    std::string topic;
    for (std::size_t i = 1; i < options.positionals.size(); ++i) {
        // `help keys create` gives the topic `keys create`; `help` alone leaves it empty.
        topic += (i == 1 ? "" : " ") + options.positionals[i];
    }
    if (!print_help(topic, ctx.io.out)) {
        ctx.io.err << unknown_subcommand_message(topic) << '\n';
        return exit_usage;
    }
    return exit_ok;
}

int completion(Context& ctx, const ParsedOptions& options) {
    // The descriptor's minimum of one word lets a bare `completion` get here, so that the answer
    // can name the shells.
    if (options.positionals.size() < 2) {
        return usage_error(ctx, "请给出 shell：bash、zsh 或 fish（例如 kelvor completion bash）", "completion");
    }
    auto script = completion_script(options.positionals[1]);
    if (!script) {
        return usage_error(ctx, script.error().message, "completion");
    }
    ctx.io.out << *script;
    return exit_ok;
}

} // namespace

// The word counts include the subcommand itself, so `call` with 2 to 3 takes a command and at most
// one argument text. `operand` and `json` also steer the completion scripts: `json = false` keeps
// `--json` out of what they offer.
std::vector<Subcommand> meta_subcommands() {
    return {
        {.name = "call",
         .synopsis = "kelvor call <命令> [<JSON 对象> | -]",
         .summary = "运行一个命令",
         .help = "运行命令表中的一个命令（与桌面应用相同），结果以 JSON 输出。参数为 JSON 对象；- "
                 "表示从标准输入读取参数（密钥不会出现在命令行里）。\n",
         .min_positionals = 2,
         .max_positionals = 3,
         .handler = call,
         .operand = Operand::command,
         .json = false},
        {.name = "commands",
         .synopsis = "kelvor commands",
         .summary = "列出全部命令",
         .help = "列出命令表中的全部命令：名称、执行方式和参数（带 ? 的参数可以省略）。\n",
         .min_positionals = 1,
         .max_positionals = 1,
         .handler = list_commands},
        {.name = "completion",
         .synopsis = "kelvor completion (bash | zsh | fish)",
         .summary = "输出 shell 补全脚本",
         .help = "输出 bash、zsh 或 fish 的补全脚本。软件包已把它们装在各 shell 查找的位置；"
                 "自行安装时例如 kelvor completion bash > ~/.local/share/bash-completion/completions/kelvor\n",
         .min_positionals = 1,
         .max_positionals = 2,
         .handler = completion,
         .operand = Operand::shell,
         .json = false},
        {.name = "help",
         .synopsis = "kelvor help [<子命令>]",
         .summary = "显示帮助",
         .help = "显示全部子命令，或一个子命令的用法（与 kelvor <子命令> --help 相同）。\n",
         .min_positionals = 1,
         .max_positionals = 3,
         .handler = help,
         .operand = Operand::subcommand,
         .json = false},
    };
}

} // namespace kelvor::cli::commands
