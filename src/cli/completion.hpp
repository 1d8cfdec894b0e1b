#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kelvor::cli {

// The completion script of `kelvor` for one shell ("bash", "zsh" or "fish"), written from the
// subcommand table, the catalogue's tool ids and the command table. Nothing in it asks the network:
// key ids are the account's and are not completed.
Result<std::string> completion_script(std::string_view shell);

} // namespace kelvor::cli
