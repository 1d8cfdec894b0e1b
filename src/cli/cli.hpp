#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/session_storage.hpp"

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

// What the command line asks of the session's storage outside the command table. The real answers
// come from the operating-system layer; tests give their own.
struct SessionStorage {
    // Lets this process keep the session in an owner-only file when no keyring can be reached
    // (`login --insecure-storage`); fails where the system has no such file.
    std::function<Status()> allow_file;
    // Where the session is kept ("系统密钥服务" or the file's path), or nothing when none is stored.
    std::function<Result<std::optional<platform::SessionLocation>>()> location;
};

// "kelvor 0.1.0": what `kelvor --version` prints.
std::string version_line();

// The storage of this system.
SessionStorage system_session_storage();

// Runs `kelvor` with its arguments (without the program name), UTF-8 throughout, against the real
// services, which are built on first use.
int run(const std::vector<std::string>& args, const Io& io);

// As above, with none of the streams taken for a terminal.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

// As above, with commands answered by `runner` (tests give canned answers) and the system's storage.
int run(const std::vector<std::string>& args, const Io& io, const CommandRunner& runner);

// As above, with the session's storage answered by `storage`.
int run(const std::vector<std::string>& args, const Io& io, const CommandRunner& runner, const SessionStorage& storage);

} // namespace kelvor::cli
