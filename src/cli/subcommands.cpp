#include "cli/subcommands.hpp"

#include <algorithm>
#include <vector>

#include "cli/commands/context.hpp"
#include "cli/commands/groups.hpp"
#include "cli/format.hpp"
#include "cli/options.hpp"
#include "cli/suggestions.hpp"
#include "core/text.hpp"

namespace kelvor::cli {

const std::vector<Subcommand>& subcommands() {
    static const std::vector<Subcommand> table = [] {
        std::vector<Subcommand> all;
        for (auto group : {commands::session_subcommands, commands::status_subcommands, commands::key_subcommands,
                           commands::tool_subcommands, commands::backup_subcommands, commands::meta_subcommands}) {
            std::ranges::move(group(), std::back_inserter(all));
        }
        return all;
    }();
    return table;
}

namespace {

const Subcommand* find_subcommand(std::string_view name) {
    const auto& table = subcommands();
    const auto found = std::ranges::find(table, name, &Subcommand::name);
    return found == table.end() ? nullptr : &*found;
}

// The number of single-character edits (insert, delete, replace, swap of neighbours) between two
// words: a swap counts once, so "stauts" is one slip away from "status".
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

} // namespace

std::optional<std::string_view> closest(std::string_view typed, const std::vector<std::string_view>& candidates) {
    std::optional<std::string_view> best;
    std::size_t best_distance = 0;
    for (const auto candidate : candidates) {
        const std::size_t distance = edit_distance(text::ascii_lower(typed), candidate);
        const std::size_t allowed = std::max<std::size_t>(1, candidate.size() / 3);
        if (distance <= allowed && (!best || distance < best_distance)) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

namespace {

// The first words of the subcommands, each once, in the table's order.
std::vector<std::string_view> first_words() {
    std::vector<std::string_view> words;
    for (const auto& subcommand : subcommands()) {
        const std::string_view word = subcommand.name.substr(0, subcommand.name.find(' '));
        if (std::ranges::find(words, word) == words.end()) {
            words.push_back(word);
        }
    }
    return words;
}

// The actions of a group: "list", "create", ... for "keys".
std::vector<std::string_view> group_actions(std::string_view group) {
    std::vector<std::string_view> actions;
    for (const auto& subcommand : subcommands()) {
        if (subcommand.name.starts_with(group) && subcommand.name.size() > group.size() &&
            subcommand.name[group.size()] == ' ') {
            actions.push_back(subcommand.name.substr(group.size() + 1));
        }
    }
    return actions;
}

} // namespace

bool is_group(std::string_view name) {
    return !group_actions(name).empty();
}

bool is_subcommand(std::string_view name) {
    const auto words = first_words();
    return std::ranges::find(words, name) != words.end();
}

std::optional<std::string> nearest_subcommand(std::string_view typed) {
    if (const auto space = typed.find(' '); space != std::string_view::npos) {
        const std::string_view group = typed.substr(0, space);
        if (!is_group(group)) {
            return std::nullopt;
        }
        const auto action = closest(typed.substr(space + 1), group_actions(group));
        return action ? std::optional(std::string(group) + " " + std::string(*action)) : std::nullopt;
    }
    if (typed.starts_with("-")) {
        const auto option = closest(typed, {"--help", "--version"});
        return option ? std::optional(std::string(*option)) : std::nullopt;
    }
    const auto word = closest(typed, first_words());
    return word ? std::optional(std::string(*word)) : std::nullopt;
}

std::string unknown_subcommand_message(std::string_view typed) {
    std::string message = "未知的子命令：" + format::printable(std::string(typed));
    if (const auto meant = nearest_subcommand(typed)) {
        message += "。是否要运行 kelvor " + *meant + "？";
    }
    return message;
}

// Names and one-line descriptions, the descriptions in one column.
void print_summaries(const std::vector<std::pair<std::string, std::string_view>>& lines, std::ostream& out) {
    std::size_t width = 0;
    for (const auto& [name, summary] : lines) {
        width = std::max(width, format::display_width(name));
    }
    for (const auto& [name, summary] : lines) {
        out << "  " << name << std::string(width - format::display_width(name) + 3, ' ') << summary << '\n';
    }
}

bool print_help(std::string_view name, std::ostream& out) {
    if (name.empty()) {
        out << program_description << "\n子命令：\n";
        std::vector<std::pair<std::string, std::string_view>> lines;
        for (const auto& subcommand : subcommands()) {
            lines.emplace_back(subcommand.name, subcommand.summary);
        }
        print_summaries(lines, out);
        out << "\n用法：\n";
        for (const auto& subcommand : subcommands()) {
            out << "  " << subcommand.synopsis << '\n';
        }
        out << "  kelvor --version\n"
               "\n每个子命令都接受 --help；列出内容的子命令还接受 --json（供脚本读取的 JSON 输出）。\n"
               "退出状态：";
        for (const auto& [status, meaning] : exit_statuses) {
            out << (status == exit_ok ? "" : "；") << status << ' ' << meaning;
        }
        out << "。\n";
        return true;
    }
    const Subcommand* subcommand = find_subcommand(is_group(name) ? std::string(name) + " list" : std::string(name));
    if (subcommand == nullptr) {
        return false;
    }
    out << "用法：" << subcommand->synopsis << "\n\n" << subcommand->help << '\n';
    auto options = subcommand->option_help;
    if (subcommand->json) {
        options.emplace_back("--json", "输出供脚本读取的 JSON");
    }
    options.emplace_back("--help", "显示此帮助");
    std::size_t width = 0;
    for (const auto& [option, text] : options) {
        width = std::max(width, format::display_width(option));
    }
    for (const auto& [option, text] : options) {
        out << "  " << option << std::string(width - format::display_width(option) + 3, ' ') << text << '\n';
    }
    // A group's help goes on to its actions, each with its line.
    if (is_group(name)) {
        out << "\n" << name << " 的子命令：\n";
        std::vector<std::pair<std::string, std::string_view>> lines;
        for (const auto& action : subcommands()) {
            if (action.name.starts_with(std::string(name) + " ")) {
                lines.emplace_back("kelvor " + std::string(action.name), action.summary);
            }
        }
        print_summaries(lines, out);
        out << "详见 kelvor " << name << " <子命令> --help\n";
    }
    return true;
}

int run_subcommand(std::span<const std::string> args, const Io& io, const CommandRunner& runner,
                   const SessionStorage& storage) {
    // A group ("keys", "backups") alone, or followed by options, or for backups by a tool, lists;
    // otherwise the next word names the action.
    std::string name = args[0];
    const bool group = is_group(name);
    if (group) {
        const bool action = args.size() > 1 && find_subcommand(name + " " + args[1]) != nullptr;
        const std::string group_name = name;
        name = action ? group_name + " " + args[1] : group_name + " list";
        if (group_name == "keys" && !action && args.size() > 1 && !args[1].starts_with("-")) {
            io.err << unknown_subcommand_message("keys " + args[1]) << '\n';
            if (!nearest_subcommand("keys " + args[1])) {
                print_help("keys", io.err);
            }
            return exit_usage;
        }
    }
    const Subcommand* subcommand = find_subcommand(name);
    std::vector<OptionSpec> specs = subcommand->options;
    if (subcommand->json) {
        specs.push_back({"json"});
    }
    specs.push_back({"help"});
    auto parsed = parse_options(args.subspan(1), specs);
    // `call` runs a command as the app's bridge does, answer for answer; the others renew a refused
    // session once, as the app's interface does.
    const CommandRunner renewing = commands::with_one_refresh(runner);
    Context ctx{io, subcommand->handler == commands::call ? runner : renewing, storage};
    if (!parsed) {
        return commands::usage_error(ctx, parsed.error().message, name);
    }
    if (parsed->has("help")) {
        // "kelvor keys --help" is the group's help, with its actions; "kelvor keys list --help" the action's.
        const bool group_alone = group && (args.size() < 2 || find_subcommand(args[0] + " " + args[1]) == nullptr);
        print_help(group_alone ? args[0] : name, io.out);
        return exit_ok;
    }
    // The positionals seen by the handler start with the subcommand's words: "keys", "create", ...
    std::vector<std::string> positionals{args[0]};
    if (group && args.size() > 1 && args[1] == name.substr(name.find(' ') + 1)) {
        positionals.push_back(args[1]);
        parsed->positionals.erase(parsed->positionals.begin());
    }
    positionals.insert(positionals.end(), parsed->positionals.begin(), parsed->positionals.end());
    parsed->positionals = std::move(positionals);
    if (parsed->positionals.size() < subcommand->min_positionals ||
        parsed->positionals.size() > subcommand->max_positionals) {
        return commands::usage_error(ctx,
                                     parsed->positionals.size() < subcommand->min_positionals
                                         ? "缺少参数"
                                         : "多余的参数：" + parsed->positionals.back(),
                                     name);
    }
    ctx.json = parsed->has("json");
    return subcommand->handler(ctx, *parsed);
}

} // namespace kelvor::cli
