/*
 * Sorts command-line words into positionals, switches and option values by the OptionSpec list it
 * is given, in one pass from left to right that stops at the first error. A value goes into
 * values, where the last one wins, and into repeated, where all are kept in order; value and all
 * read them back.
 */
#include "cli/options.hpp"

#include <algorithm>

namespace kelvor::cli {

std::optional<std::string> ParsedOptions::value(std::string_view name) const {
    const auto found = values.find(name);
    return found == values.end() ? std::nullopt : std::optional(found->second);
}

std::vector<std::string> ParsedOptions::all(std::string_view name) const {
    const auto found = repeated.find(name);
    return found == repeated.end() ? std::vector<std::string>{} : found->second;
}

Result<ParsedOptions> parse_options(std::span<const std::string> args, std::span<const OptionSpec> specs) {
    ParsedOptions parsed;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" counts as a positional, so that a subcommand can give it a meaning of its
        // own.
        if (options_ended || arg == "-" || !arg.starts_with("-")) {
            parsed.positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "-h") {
            parsed.switches.insert("help");
            continue;
        }
        if (!arg.starts_with("--")) {
            return fail("未知选项：" + arg);
        }
        const auto equals = arg.find('=');
        // In "--page=3" the sign is at 6, so four characters from 2 on give "page"; a further "="
        // stays in the value.
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const auto spec = std::ranges::find(specs, name, &OptionSpec::name);
        if (spec == specs.end()) {
            return fail("未知选项：--" + name);
        }
        if (parsed.has(name) && !spec->repeatable) {
            return fail("选项 --" + name + " 只能给出一次");
        }
        if (!spec->takes_value) {
            if (equals != std::string::npos) {
                return fail("选项 --" + name + " 不接受值");
            }
            parsed.switches.insert(name);
            continue;
        }
        if (equals != std::string::npos) {
            parsed.values[name] = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next word is taken whatever it looks like: "--name --yes" sets name to "--yes".
            parsed.values[name] = args[++i];
        } else {
            return fail("选项 --" + name + " 需要一个值");
        }
        parsed.repeated[name].push_back(parsed.values[name]);
    }
    return parsed;
}

} // namespace kelvor::cli
