#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvor::platform {

// The proxy libcurl is to use for `url` by the desktop's settings: nothing when libcurl keeps its own
// rule (the desktop's settings were not asked for, or a proxy variable of the environment is set, or
// the settings could not be read), an empty text for a direct connection, else the proxy's address in
// the form libcurl reads (credentials included).
std::optional<std::string> desktop_proxy_for(std::string_view url);

} // namespace kelvor::platform
