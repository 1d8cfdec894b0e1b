#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"

// The command line run inside the test program (the same code as kelvor.exe), with its standard
// input given and its output kept.
namespace kelvor::relay::testing {

struct Finished {
    int status;
    std::string out;
    std::string err;
};

inline Finished kelvor(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = cli::run(args, in, out, err);
    return {status, out.str(), err.str()};
}

} // namespace kelvor::relay::testing
