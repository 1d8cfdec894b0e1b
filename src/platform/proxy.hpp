#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kelvor::platform {

// The proxy this program's HTTP clients use for one address, as the settings page shows it.
struct ProxyChoice {
    enum class Source {
        direct,      // no proxy
        environment, // the http_proxy/https_proxy/all_proxy variables (Linux)
        system,      // the desktop's or the system's proxy settings
    };
    Source source = Source::direct;
    // The proxy's address without user name or password ("http://127.0.0.1:7890"); empty when direct.
    std::string proxy;
};

// Lets this process's HTTP clients follow the desktop's proxy settings. On Linux libcurl follows only
// the proxy variables of the environment; the desktop app calls this at start so that the proxy set
// in the desktop's network settings (GIO's proxy resolver: GNOME's settings, a PAC script) is used
// when none of those variables is set. The command line keeps to the variables, as terminal programs
// do. On Windows WinHTTP always follows the system settings and this does nothing.
void use_desktop_proxy_settings(bool use = true);

// The proxy the clients use for `url` now. May block (a PAC script, WPAD), so it is called off the
// main thread.
Result<ProxyChoice> proxy_for(std::string_view url);

// A proxy address fit to show: the user name and password and anything after the authority removed,
// "http://" put in front of an address without scheme (libcurl and WinHTTP read it so).
std::string shown_proxy(std::string_view proxy);

// Whether `host` is excluded by a libcurl-style no_proxy list: "*" excludes everything; otherwise the
// comma-separated entries are host names (matching the name itself and every name below it, a
// leading "." ignored), IP addresses or IPv4 ranges in CIDR form.
bool excluded_by_no_proxy(std::string_view host, std::string_view no_proxy);

// The proxy for `scheme` in a WinHTTP proxy list: "host:port" for every scheme, or entries
// "scheme=host:port" separated by ";" or white space, where an entry without scheme applies to all.
std::optional<std::string> proxy_from_list(std::string_view list, std::string_view scheme);

// Whether `host` is excluded by a Windows proxy bypass list: entries separated by ";" or white space,
// "*" as a wildcard, and "<local>" for every name without a dot.
bool excluded_by_bypass_list(std::string_view host, std::string_view bypass);

} // namespace kelvor::platform
