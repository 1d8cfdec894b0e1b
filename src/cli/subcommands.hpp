#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/cli.hpp"

namespace kelvor::cli {

// True when `name` is one of the friendly subcommands (login, status, keys, ...).
bool is_subcommand(std::string_view name);

// Runs a friendly subcommand; `args` starts with its name.
int run_subcommand(std::span<const std::string> args, const Io& io, const CommandRunner& runner,
                   const SessionStorage& storage);

// The help of one subcommand ("keys create"), or the list of all of them when `name` is empty; false
// when there is no such subcommand.
bool print_help(std::string_view name, std::ostream& out);

} // namespace kelvor::cli
