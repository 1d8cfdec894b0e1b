#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kelvor::shell {

// What a start of the desktop app asks before any window exists.
enum class StartRequest {
    open,    // the app itself (with a deep link, or nothing)
    version, // --version or -V: print the version and end
    help,    // --help or -h: print the usage and end
};

// The request of a command line (`arguments` includes the program path). Only the first argument
// counts, as for the deep link; anything else starts the app as before.
StartRequest start_request(const std::vector<std::string>& arguments);

// "KELVOR 工具箱 0.1.0": what `kelvor-toolbox --version` prints.
std::string app_version_line();

// The usage of `kelvor-toolbox`; its manual page is written from the same text.
struct AppUsage {
    const char* synopsis;
    const char* description;
    std::vector<std::pair<const char*, const char*>> options;
};
const AppUsage& app_usage();

// The usage as `kelvor-toolbox --help` prints it.
void print_app_help(std::ostream& out);

} // namespace kelvor::shell
