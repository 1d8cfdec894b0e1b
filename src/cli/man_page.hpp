#pragma once

#include <string>

namespace kelvor::cli {

// The manual pages kelvor(1) and kelvor-toolbox(1) in roff, written from the texts the programs
// print for --help, so that the pages cannot drift from the programs. The build writes them.
std::string kelvor_man_page();
std::string app_man_page();

} // namespace kelvor::cli
