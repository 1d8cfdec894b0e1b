/*
 * Lists the saved copies of tool configurations and puts a chosen one back. The table at the end
 * binds each handler to its words, options and operand counts, and the handlers index the
 * positionals relying on those counts. Both reach the backups only through ctx.run, and turn a
 * failed command into its message and a failure status. Listing formats the answer as a table or
 * passes it on as JSON; restoring asks for consent first, unless --yes was given.
 */
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <ostream>

#include "cli/commands/context.hpp"
#include "cli/commands/groups.hpp"
#include "cli/format.hpp"
#include "cli/wsl_targets.hpp"
#include "core/text.hpp"

// The configuration backups: listing them and restoring one.
namespace kelvor::cli::commands {

namespace {

// "2026-12-15T13:04:05.123Z" as local time "2026-12-15 21:04:05"; the text itself when it is not in
// that form.
std::string local_time(const std::string& iso) {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    // All six numbers must be read; the fraction and the "Z" after them are ignored. The month is
    // checked because the day arithmetic below depends on it.
    if (std::sscanf(iso.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u", &year, &month, &day, &hour, &minute, &second) != 6 ||
        month < 1 || month > 12) {
        return iso;
    }
    // Days since 1970-01-01 of a civil date (proleptic Gregorian).
    const int y = year - (month <= 2 ? 1 : 0);
    // Years are counted from March, so a leap day comes last in its year. An era is 400 years;
    // subtracting 399 makes the division round down for negative years: -1 gives era -1 and year
    // of era 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(y - era * 400);
    // For 2026-12-15 the month index is 9, so (153 * 9 + 2) / 5 = 275, and with the day 289.
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 2026-12-15: 5 * 146097 + 9785 - 719468 = 20802.
    const long long days = static_cast<long long>(era) * 146097 + day_of_era - 719468;
    const auto when = static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
    const std::tm* local = std::localtime(&when);
    char buffer[32];
    if (local == nullptr || std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", local) == 0) {
        return iso;
    }
    return buffer;
}

// Units step by 1024: 1023 gives "1023 B", 1536 gives "1.5 KB". Megabytes are the largest unit.
std::string byte_size(std::uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    char buffer[32];
    const double kib = static_cast<double>(bytes) / 1024;
    // Just under a megabyte would round to "1024.0 KB".
    const bool megabytes = kib >= 1023.95;
    std::snprintf(buffer, sizeof buffer, megabytes ? "%.1f MB" : "%.1f KB", megabytes ? kib / 1024 : kib);
    return buffer;
}

int backups_list(Context& ctx, const ParsedOptions& options) {
    // "kelvor backups [list] [TOOL]": the words before the tool are the subcommand's own.
    const std::size_t words = options.positionals.size() > 1 && options.positionals[1] == "list" ? 2 : 1;
    // The option table allows three words for the sake of "backups list codex"; this turns away
    // "backups codex extra", where only one word precedes the tool.
    if (options.positionals.size() > words + 1) {
        return usage_error(ctx, "多余的参数：" + format::printable(options.positionals.back()), "backups");
    }
    Json args = Json::object();
    if (options.positionals.size() == words + 1) {
        args["toolId"] = options.positionals.back();
    }
    auto answer = ctx.run("list_backups", with_wsl_target(std::move(args), options));
    if (!answer) {
        return failure(ctx, answer.error().message);
    }
    // JSON output carries the command's answer as it came, with unconverted times and sizes in
    // bytes, and an empty list is still printed.
    if (ctx.json) {
        print_json(ctx, *answer);
        return exit_ok;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& entry : *answer) {
        // A backup that failed its check is shown, so the user knows of it, but cannot be restored.
        std::string size = byte_size(entry.value("size", std::uint64_t{0}));
        if (entry.value("damaged", false)) {
            size += "（备份已损坏）";
        }
        rows.push_back({local_time(entry.value("createdAt", "")), entry.value("toolId", ""), std::move(size),
                        format::printable(entry.value("path", ""))});
    }
    // With output going to a file or pipe the notice moves to standard error, so a script reads no
    // rows instead of a sentence. Having no backups is not a failure.
    if (rows.empty()) {
        (ctx.io.output_is_terminal ? ctx.io.out : ctx.io.err) << "暂无备份\n";
        return exit_ok;
    }
    ctx.io.out << format::table({"时间", "工具", "大小", "备份文件"}, rows, ctx.io.output_is_terminal);
    return exit_ok;
}

int backups_restore(Context& ctx, const ParsedOptions& options) {
    // Index 2 exists because the table below demands exactly three positionals: "backups",
    // "restore" and the file.
    const std::string path = options.positionals.at(2);
    if (!options.has("yes")) {
        // Restoring replaces the current configuration: a person confirms at the prompt, a script says
        // so with --yes. The preview checks the path and names the target before anyone is asked.
        if (!ctx.io.input_is_terminal) {
            return usage_error(ctx, "恢复备份需要确认：非交互运行时请加 --yes", "backups restore");
        }
        auto preview = ctx.run("preview_backup", Json{{"path", path}});
        if (!preview) {
            return failure(ctx, preview.error().message);
        }
        // The question goes to standard error, which keeps it out of redirected output.
        ctx.io.err << "将用此备份替换 " << format::printable(preview->value("target", ""))
                   << "，当前内容会先另存为备份。继续？[y/N] " << std::flush;
        std::string answer;
        // At end of input the answer stays empty and counts as a no. Case and surrounding blanks
        // do not matter: " Yes " is accepted.
        std::getline(ctx.io.in, answer);
        const std::string choice = text::ascii_lower(text::trim(answer));
        if (choice != "y" && choice != "yes") {
            // Declining ends with a failure status, before restore_backup has been run.
            return failure(ctx, "已取消");
        }
    }
    // With --yes this is the first command to see the path, as the preview is skipped.
    auto outcome = ctx.run("restore_backup", Json{{"path", path}});
    if (!outcome) {
        return failure(ctx, outcome.error().message);
    }
    print_outcome(ctx, *outcome);
    return exit_ok;
}

} // namespace

// The positional counts include the subcommand's own words: listing takes one to three, from
// "backups" alone to "backups list codex". Changing them affects the indexing in the handlers.
std::vector<Subcommand> backup_subcommands() {
    return {
        {.name = "backups list",
         .synopsis = "kelvor backups [<工具>]",
         .summary = "列出配置备份",
         .help = "列出配置备份（每次配置前保存的原文件），新的在前。给出工具时只列出该工具的。\n"
                 "备份中可能含有明文密钥，仅本人可读写。\n",
         .option_help = {{"--wsl <发行版>", wsl_option_help}},
         .options = {wsl_option},
         .min_positionals = 1,
         .max_positionals = 3,
         .handler = backups_list,
         .operand = Operand::tool},
        {.name = "backups restore",
         .synopsis = "kelvor backups restore <备份文件> [--yes]",
         .summary = "用备份替换当前配置",
         .help = "用备份替换对应工具的当前配置，当前配置会先另存为备份。在终端中会先询问；脚本中需加 --yes。\n",
         .option_help = {{"--yes", "不再询问，直接恢复"}},
         .options = {{"yes"}},
         .min_positionals = 3,
         .max_positionals = 3,
         .handler = backups_restore,
         .operand = Operand::file},
    };
}

} // namespace kelvor::cli::commands
