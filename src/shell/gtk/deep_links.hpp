#pragma once

#include <string>
#include <vector>

#include "shell/services.hpp"

namespace kelvor::shell::gtk {

// The deep-link URLs a start carries: the first argument after the program path, when it parses as a
// URL of the app's scheme ("plexuna"). Everything else on a command line is ignored.
std::vector<std::string> deep_link_urls(const std::vector<std::string>& arguments);

// Hands the URLs to the sign-in routing: each sign-in callback starts one task; other URLs are dropped.
void route_deep_links(Services& services, const std::vector<std::string>& urls);

} // namespace kelvor::shell::gtk
