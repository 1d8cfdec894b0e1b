#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "core/json.hpp"

namespace kelvor::cli {

// What one run of a subcommand works with: the streams, the commands, the session's storage and
// whether --json was given.
struct Context {
    const Io& io;
    const CommandRunner& run;
    const SessionStorage& storage;
    bool json = false;
};

} // namespace kelvor::cli

// The steps every group of subcommands shares: reporting a wrong command line or a failure, printing
// JSON and outcomes, and reading a secret.
namespace kelvor::cli::commands {

// Messages may quote what the user typed or what the machine answered; they reach the terminal
// cleaned, as the commands' own failures do. A usage message is always one line.
int usage_error(Context& ctx, const std::string& message, std::string_view subcommand);

int failure(Context& ctx, const std::string& message);

void print_json(Context& ctx, const Json& value);

// A secret from standard input: on a terminal one line typed at a prompt without echo, otherwise all
// of the input. Surrounding white space (the line break of `echo`) is dropped.
std::string read_secret(Context& ctx, std::string_view prompt);

std::optional<std::uint32_t> parse_u32(const std::string& text);

std::string tool_name(std::string_view tool_id);

// The outcome of configuring, installing or uninstalling, as the app's success banner words it.
void print_outcome(Context& ctx, const Json& outcome);

} // namespace kelvor::cli::commands
