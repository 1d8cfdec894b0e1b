/*
 * Looks for a deep link at index 1 only and returns it as it was given, so the result holds at
 * most one URL.
 */
#include "shell/launch_arguments.hpp"

#include "session/url.hpp"

namespace kelvor::shell {

std::vector<std::string> deep_link_urls(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) {
        return {};
    }
    const auto parsed = session::parse_url(arguments[1]);
    if (!parsed || parsed->scheme != "plexuna") {
        return {};
    }
    return {arguments[1]};
}

} // namespace kelvor::shell
