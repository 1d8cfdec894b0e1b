#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace kelvor::cli {

// Exit statuses of `kelvor`.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1; // the command ran and failed; its message is on standard error
inline constexpr int exit_usage = 2;   // the command line itself is wrong

// The three standard streams and whether each is an interactive terminal: tables, prompts and the
// progress line are for terminals, plain lines and JSON for scripts.
struct Io {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool input_is_terminal = false;
    bool output_is_terminal = false;
    bool error_is_terminal = false;
};

// Runs one command of the command table with its JSON arguments and answers its result.
using CommandRunner = std::function<Result<Json>(std::string_view command, Json args)>;

// Runs `kelvor` with its arguments (without the program name), UTF-8 throughout, against the real
// services, which are built on first use.
int run(const std::vector<std::string>& args, const Io& io);

// As above, with none of the streams taken for a terminal.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

// As above, with commands answered by `runner` (tests give canned answers).
int run(const std::vector<std::string>& args, const Io& io, const CommandRunner& runner);

} // namespace kelvor::cli
