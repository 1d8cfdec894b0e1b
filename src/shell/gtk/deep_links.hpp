#pragma once

#include <string>
#include <vector>

#include "commands/services.hpp"

namespace kelvor::shell::gtk {

// Hands the URLs to the sign-in routing: each sign-in callback starts one task; other URLs are dropped.
void route_deep_links(Services& services, const std::vector<std::string>& urls);

} // namespace kelvor::shell::gtk
