#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kelvor::cli {

// Exit statuses of `kelvor`.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1; // the command ran and failed; its message is on standard error
inline constexpr int exit_usage = 2;   // the command line itself is wrong

// Runs `kelvor` with its arguments (without the program name), UTF-8 throughout.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

} // namespace kelvor::cli
