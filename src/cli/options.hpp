#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace kelvor::cli {

// What a word on the command line names, so that shells can offer the right candidates for it.
enum class Operand {
    none,              // free text, or an id only the account knows (no completion: it would cost a network call)
    tool,              // a tool id of the catalogue
    configurable_tool, // a tool id of the catalogue that has a configure adapter
    file,              // a file path
    directory,         // a folder path
    command,           // a command of the command table
    subcommand,        // a subcommand of kelvor
    shell,             // a shell that completions are written for
    wsl_distro,        // a distribution of the subsystem for Linux (asked of `kelvor __complete-wsl`)
};

// One option a subcommand accepts: "--name" alone (a switch) or "--name VALUE" / "--name=VALUE".
struct OptionSpec {
    std::string_view name; // without the leading "--"
    bool takes_value = false;
    Operand value = Operand::none; // what the value names
    bool repeatable = false;       // may be given more than once ("--model a=x --model b=y")
};

struct ParsedOptions {
    std::vector<std::string> positionals;
    std::map<std::string, std::string, std::less<>> values;                // the last value of a repeatable option
    std::map<std::string, std::vector<std::string>, std::less<>> repeated; // every value, in order
    std::set<std::string, std::less<>> switches;

    bool has(std::string_view name) const { return switches.contains(name) || values.contains(name); }
    std::optional<std::string> value(std::string_view name) const;
    // Every value given to an option, in order; empty when it was not given.
    std::vector<std::string> all(std::string_view name) const;
};

// Splits a subcommand's arguments into positionals, switches and option values. "--" ends the options;
// "-h" stands for "--help". Unknown options, a value given to a switch, a missing value and an option
// given twice fail with a message for the user.
Result<ParsedOptions> parse_options(std::span<const std::string> args, std::span<const OptionSpec> specs);

} // namespace kelvor::cli
