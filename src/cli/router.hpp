#pragma once

#include <string_view>
#include <vector>

#include "cli/subcommands.hpp"

namespace kelvor::cli {

// The entry of the subcommand table with this name ("keys create"); null when there is none.
const Subcommand* find_subcommand(std::string_view name);

// The first words of the subcommands, each once, in the table's order.
std::vector<std::string_view> first_words();

// The actions of a group: "list", "create", ... for "keys".
std::vector<std::string_view> group_actions(std::string_view group);

} // namespace kelvor::cli
