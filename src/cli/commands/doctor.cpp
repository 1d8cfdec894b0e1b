/*
 * Runs one check over the configurable tools and shows the result as a table or as JSON. The
 * handler sends check_tool_setups through ctx.run, then walks the entries once, building a table
 * row and noting whether a verdict reports a problem. That note decides the exit status in both
 * output forms, so a script can rely on the status without reading the output. A check that could
 * not run ends through failure instead.
 */
#include <cstdint>
#include <optional>
#include <ostream>

#include "cli/commands/context.hpp"
#include "cli/commands/groups.hpp"
#include "cli/format.hpp"
#include "cli/progress.hpp"
#include "cli/wsl_targets.hpp"

// The check-up of every configurable tool's setup: doctor.
namespace kelvor::cli::commands {

namespace {

int doctor(Context& ctx, const ParsedOptions& options) {
    // A placeholder, replaced inside the block. It is declared outside so that the answer outlives
    // the progress display, which must be gone before an error or the table is written.
    Result<Json> entries = fail("");
    {
        Progress progress(ctx.io.err, ctx.io.error_is_terminal, "正在体检本机工具…");
        entries = ctx.run("check_tool_setups", with_wsl_target(Json{{"skipTest", options.has("no-test")}}, options));
    }
    if (!entries) {
        return failure(ctx, entries.error().message);
    }
    // The loop runs for --json too, since it also finds the exit status; the rows then go unused.
    bool problem = false;
    std::vector<std::vector<std::string>> rows;
    for (const auto& entry : *entries) {
        // The back end says what each entry means; tools not installed or not configured are no
        // problem, there is nothing of ours to repair.
        const auto verdict = entry.find("verdict");
        // An entry without a verdict object shows "-" as its state and does not count as a
        // problem.
        const bool has_verdict = verdict != entry.end() && verdict->is_object();
        problem = problem || (has_verdict && verdict->value("problem", false));
        // Reads one text field of the entry for a table cell; a field that is missing or not a
        // string becomes "-".
        const auto text = [&](const char* key) {
            const auto found = entry.find(key);
            return found != entry.end() && found->is_string() ? format::printable(found->get<std::string>())
                                                              : std::string("-");
        };
        // keyName wins whenever it is present, even when it is not a string and so shows as "-";
        // keyHint serves only when keyName is absent.
        std::string key = entry.contains("keyName") ? text("keyName") : text("keyHint");
        std::string tested = "-";
        if (const auto test = entry.find("test"); test != entry.end() && test->is_object()) {
            // A passed test that took 120 ms reads "成功（120 ms）"; a failed one has its message in
            // place of "成功". Without a test object the cell stays "-".
            tested = (test->value("ok", false) ? std::string("成功") : format::printable(test->value("message", ""))) +
                     "（" + std::to_string(test->value("durationMs", 0)) + " ms）";
        }
        rows.push_back({tool_name(entry.value("toolId", "")), has_verdict ? verdict->value("text", "-") : "-", key,
                        text("model"), tested});
    }
    if (ctx.json) {
        print_json(ctx, *entries);
    } else {
        ctx.io.out << format::table({"工具", "状态", "密钥", "模型", "连接测试"}, rows, ctx.io.output_is_terminal);
    }
    return problem ? exit_failure : exit_ok;
}

} // namespace

Subcommand doctor_subcommand() {
    return Subcommand{
        .name = "doctor",
        .synopsis = "kelvor doctor [--no-test]",
        .summary = "体检可配置工具的设置",
        .help = "体检每个可配置工具的设置：配置文件是否可读、是否指向 KELVOR、所用密钥是否属于此账户且可用，"
                "并对每个不同的密钥测试一次连接。\n"
                "全部已配置的工具正常时以状态 0 结束，发现问题时以状态 1 结束。\n",
        .option_help = {{"--no-test", "不测试连接，只读取配置与密钥列表"}, {"--wsl <发行版>", wsl_option_help}},
        .options = {{"no-test"}, wsl_option},
        .min_positionals = 1,
        .max_positionals = 1,
        .handler = doctor};
}

} // namespace kelvor::cli::commands
