#pragma once

#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/options.hpp"
#include "cli/subcommands.hpp"
#include "core/result.hpp"

// The groups of subcommands, each with its handlers beside its table entries, and what one group lends
// another.
namespace kelvor::cli::commands {

// Each group's entries of the subcommand table, in the order the help lists them.
std::vector<Subcommand> session_subcommands(); // login, logout, whoami
std::vector<Subcommand> status_subcommands();  // status
std::vector<Subcommand> key_subcommands();     // keys ..., groups
std::vector<Subcommand> tool_subcommands();    // test, configure, doctor, install, uninstall, launch
std::vector<Subcommand> wsl_subcommands();     // wsl
std::vector<Subcommand> backup_subcommands();  // backups list, backups restore
std::vector<Subcommand> meta_subcommands();    // call, commands, completion, help
Subcommand configure_subcommand();
Subcommand doctor_subcommand();

// An account call whose token the relay refuses renews the session once, as the app does:
// restore_session refreshes it (or clears it when the refresh is refused too), and the call is sent
// again only when that gave a profile. A refusal that stays says how to get back in.
CommandRunner with_one_refresh(const CommandRunner& run);

// `call` runs a command as the app's bridge does, answer for answer, without that renewal.
int call(Context& ctx, const ParsedOptions& options);

// The key string of one of the account's keys, looked up by id in the key list, so that it never
// passes through the command line or the terminal.
Result<std::string> key_from_account(Context& ctx, const std::string& id);

// True when exactly one way of giving the API key was chosen.
bool one_key_source(const ParsedOptions& options);

// The API key of `test` and `configure`: from standard input or from the account by id.
Result<std::string> chosen_key(Context& ctx, const ParsedOptions& options);

} // namespace kelvor::cli::commands
