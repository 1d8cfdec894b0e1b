#include "cli/router.hpp"

#include <algorithm>
#include <iterator>
#include <ostream>

#include "cli/commands/context.hpp"
#include "cli/commands/groups.hpp"
#include "cli/options.hpp"

// The subcommand table assembled from its groups, and the way from the words of a command line to a
// subcommand's handler.
namespace kelvor::cli {

const std::vector<Subcommand>& subcommands() {
    static const std::vector<Subcommand> table = [] {
        std::vector<Subcommand> all;
        for (auto group : {commands::session_subcommands, commands::status_subcommands, commands::key_subcommands,
                           commands::tool_subcommands, commands::wsl_subcommands, commands::backup_subcommands,
                           commands::meta_subcommands}) {
            std::ranges::move(group(), std::back_inserter(all));
        }
        return all;
    }();
    return table;
}

const Subcommand* find_subcommand(std::string_view name) {
    const auto& table = subcommands();
    const auto found = std::ranges::find(table, name, &Subcommand::name);
    return found == table.end() ? nullptr : &*found;
}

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

bool is_group(std::string_view name) {
    return !group_actions(name).empty();
}

bool is_subcommand(std::string_view name) {
    const auto words = first_words();
    return std::ranges::find(words, name) != words.end();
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
