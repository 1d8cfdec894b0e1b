/*
 * Gathers two independent answers at once and prints them together: the account overview on a
 * second thread and the tool detection on the calling one. Either half may fail without hiding the
 * other. The half that succeeded is printed, the errors follow on `ctx.io.err`, and the exit
 * status is success only when both arrived. With `--json`, a failed half appears as null.
 */
#include <future>
#include <optional>
#include <ostream>

#include "cli/commands/context.hpp"
#include "cli/commands/groups.hpp"
#include "cli/format.hpp"
#include "cli/progress.hpp"
#include "core/text.hpp"
#include "platform/host.hpp"
#include "tools/catalogue.hpp"

// The account overview beside the tools found on this machine: status.
namespace kelvor::cli::commands {

namespace {

// Builds one row for each tool object, with five cells in the order of the headings that `status`
// passes to the table. Entries that are not objects are skipped.
std::vector<std::vector<std::string>> tool_rows(const Json& tools) {
    std::vector<std::vector<std::string>> rows;
    for (const Json* tool : format::array_items(tools)) {
        if (!tool->is_object()) {
            continue;
        }
        // A missing field and one that is not a string, such as a null version, both show as `-`.
        const auto text = [&](const char* key) {
            const auto found = tool->find(key);
            return found != tool->end() && found->is_string() ? found->get<std::string>() : std::string("-");
        };
        const bool installed = tool->value("installed", false);
        // A tool that does not exist for this system (the desktop apps off Windows) is not "未安装":
        // that would suggest installing it.
        const auto* known = tools::find_tool(text("id"));
        // All three conditions are needed: an id missing from the catalogue keeps the plain
        // installed state, and a tool reported as installed is shown so whatever the system.
        const bool elsewhere = known != nullptr && !known->runs_on(platform::host_os()) && !installed;
        rows.push_back({text("name"), text("id"),
                        elsewhere   ? "仅适用于 Windows"
                        : installed ? "已安装"
                                    : "未安装",
                        text("version"), text("executablePath")});
    }
    return rows;
}

int status(Context& ctx, const ParsedOptions&) {
    // Placeholders that are overwritten before they are read. They live outside the block so that
    // `progress` is destroyed before printing starts.
    Result<Json> overview = fail("");
    Result<Json> tools = fail("");
    {
        // Detection runs the tools' "--version" and takes a while; the account is asked meanwhile.
        Progress progress(ctx.io.err, ctx.io.error_is_terminal, "正在检测本机工具…");
        // `std::launch::async` forces a separate thread; the default policy could put the call off
        // until `get()`. The two `ctx.run` calls overlap, so the runner has to cope with
        // concurrent use.
        auto account = std::async(std::launch::async, [&ctx] { return ctx.run("get_overview", Json::object()); });
        tools = ctx.run("get_tool_statuses", Json::object());
        overview = account.get();
    }
    // Where the session is kept; a failure to tell is already the overview's failure.
    std::optional<std::string> place;
    // Asked only after a successful overview, so `sessionLocation` is null whenever `overview` is.
    if (overview) {
        if (auto found = ctx.storage.location(); found && *found) {
            place = (*found)->text;
        }
    }
    if (ctx.json) {
        print_json(ctx, Json{{"overview", overview ? format::mask_key_strings(*overview) : Json(nullptr)},
                             {"sessionLocation", place ? Json(*place) : Json(nullptr)},
                             {"tools", tools ? *tools : Json(nullptr)}});
    } else {
        if (overview) {
            const auto figures = format::overview_figures(*overview);
            std::vector<std::vector<std::string>> lines{{"账户余额", figures.balance},
                                                        {"API 密钥", figures.key_count},
                                                        {"今日消费", figures.today_cost},
                                                        {"请求数", figures.requests}};
            if (place) {
                lines.push_back({"会话位置", format::printable(*place)});
            }
            if (ctx.io.output_is_terminal) {
                // With two empty headings the table starts with a line of no use, which is cut off
                // after its first newline. Without a newline, `npos + 1` wraps to 0 and the whole
                // text stays. The extra line end separates this table from the tools.
                std::string table = format::table({"", ""}, lines, true);
                ctx.io.out << table.substr(table.find('\n') + 1) << '\n';
            } else {
                ctx.io.out << format::table({"", ""}, lines, false);
            }
        }
        if (tools) {
            ctx.io.out << format::table({"工具", "ID", "状态", "版本", "路径"}, tool_rows(*tools),
                                        ctx.io.output_is_terminal);
        }
    }
    // Written after the tables or the JSON, so a partial result comes first and its errors last.
    for (const auto* result : {&overview, &tools}) {
        if (!*result) {
            ctx.io.err << text::clean_message(result->error().message) << '\n';
        }
    }
    // The comparison is with the exact message text, so changing that wording where it is produced
    // also turns this hint off.
    if (!overview && overview.error().message == "尚未登录") {
        ctx.io.err << "登录：kelvor login --token-stdin（令牌从标准输入读取）\n";
    }
    return overview && tools ? exit_ok : exit_failure;
}

} // namespace

std::vector<Subcommand> status_subcommands() {
    return {
        {.name = "status",
         .synopsis = "kelvor status",
         .summary = "显示账户概览和本机 AI 工具",
         .help = "显示账户概览（账户余额、API 密钥、今日消费、请求数、会话保存位置）和本机 AI "
                 "工具（是否安装、版本、路径）。\n",
         .min_positionals = 1,
         .max_positionals = 1,
         .handler = status},
    };
}

} // namespace kelvor::cli::commands
