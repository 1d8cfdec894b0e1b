/*
 * Picks the proxy for a URL from the environment variables or from the desktop's settings through
 * GIO. One non-empty proxy variable is enough to keep the desktop from being asked, in
 * desktop_proxy_for and proxy_for alike. The first returns the address as GIO gave it, for the
 * transfer itself, and hides a failed lookup; the second passes the address through shown_proxy,
 * names its source and reports the failure. Both read the shared desktop_settings flag on each
 * call.
 */
#include <gio/gio.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>

#include "core/text.hpp"
#include "platform/linux/desktop_proxy.hpp"
#include "platform/proxy.hpp"

namespace kelvor::platform {

namespace {

std::atomic<bool> desktop_settings{false};

// A variable set to an empty text counts as unset. The pointer is into the environment itself, not
// a copy.
const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The variables libcurl reads. Upper-case HTTP_PROXY is not among them: in a CGI environment a
// request's "Proxy:" header arrives under that name.
constexpr std::array<const char*, 7> proxy_variables{"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                                     "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// A lone no_proxy counts too: it yields true although it names no proxy.
bool proxy_variables_set() {
    for (const char* name : proxy_variables) {
        if (variable(name) != nullptr) {
            return true;
        }
    }
    return false;
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

UrlParts url_parts(std::string_view url) {
    UrlParts parts;
    if (const auto separator = url.find("://"); separator != std::string_view::npos) {
        parts.scheme = text::ascii_lower(url.substr(0, separator));
        url.remove_prefix(separator + 3);
    }
    // Cut before looking for '@', which may also occur in a path or query.
    url = url.substr(0, url.find_first_of("/?#"));
    if (const auto at = url.rfind('@'); at != std::string_view::npos) {
        url.remove_prefix(at + 1);
    }
    if (url.starts_with('[')) {
        // The brackets stay in the host. With no closing one, npos + 1 wraps to 0 and the host is
        // empty.
        parts.host = std::string(url.substr(0, url.find(']') + 1));
    } else {
        parts.host = std::string(url.substr(0, url.find(':')));
    }
    return parts;
}

// What libcurl makes of the variables for this address.
ProxyChoice environment_choice(std::string_view url) {
    const UrlParts parts = url_parts(url);
    const char* no_proxy = variable("no_proxy") != nullptr ? variable("no_proxy") : variable("NO_PROXY");
    if (no_proxy != nullptr && excluded_by_no_proxy(parts.host, no_proxy)) {
        return {};
    }
    const char* proxy = nullptr;
    if (parts.scheme == "https") {
        proxy = variable("https_proxy") != nullptr ? variable("https_proxy") : variable("HTTPS_PROXY");
    } else if (parts.scheme == "http") {
        proxy = variable("http_proxy");
    }
    // Reached by http and https without a variable of their own, and by every other scheme.
    if (proxy == nullptr) {
        proxy = variable("all_proxy") != nullptr ? variable("all_proxy") : variable("ALL_PROXY");
    }
    if (proxy == nullptr) {
        return {};
    }
    return {ProxyChoice::Source::environment, shown_proxy(proxy)};
}

// The desktop's answer through GIO's proxy resolver: the first proxy libcurl can use, or an empty
// text for a direct connection.
Result<std::string> desktop_lookup(std::string_view url) {
    GError* error = nullptr;
    const std::string address(url);
    gchar** found = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), address.c_str(), nullptr, &error);
    if (found == nullptr) {
        std::string message = error != nullptr ? error->message : "GProxyResolver";
        if (error != nullptr) {
            g_error_free(error);
        }
        return fail("无法读取系统代理设置：" + message);
    }
    // Frees the list and its strings on every return below, so the results are copies.
    const std::unique_ptr<gchar*, decltype(&g_strfreev)> owned(found, &g_strfreev);
    for (gchar** entry = found; *entry != nullptr; ++entry) {
        const std::string_view proxy(*entry);
        const auto separator = proxy.find("://");
        if (separator == std::string_view::npos) {
            continue;
        }
        const std::string scheme = text::ascii_lower(proxy.substr(0, separator));
        // Entries are tried in order, so "direct" ends the search even when a proxy follows it.
        if (scheme == "direct") {
            return std::string();
        }
        if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" ||
            scheme == "socks5h") {
            return std::string(proxy);
        }
        // GIO names a SOCKS proxy of no stated version "socks"; version 5 with names resolved by the
        // proxy is what such proxies speak today.
        if (scheme == "socks") {
            return "socks5h" + std::string(proxy.substr(separator));
        }
    }
    return std::string();
}

} // namespace

void use_desktop_proxy_settings(bool use) {
    desktop_settings.store(use);
}

// No value leaves the choice to libcurl, while an empty text, set as CURLOPT_PROXY, turns proxies
// off for the transfer. A failed lookup gives no value, so the request still goes out.
std::optional<std::string> desktop_proxy_for(std::string_view url) {
    if (!desktop_settings.load() || proxy_variables_set()) {
        return std::nullopt;
    }
    auto found = desktop_lookup(url);
    if (!found) {
        return std::nullopt;
    }
    return std::move(*found);
}

Result<ProxyChoice> proxy_for(std::string_view url) {
    if (proxy_variables_set()) {
        return environment_choice(url);
    }
    if (!desktop_settings.load()) {
        return ProxyChoice{};
    }
    auto found = desktop_lookup(url);
    if (!found) {
        return std::unexpected(found.error());
    }
    // An empty text means a direct connection, reported as the default ProxyChoice.
    if (found->empty()) {
        return ProxyChoice{};
    }
    return ProxyChoice{ProxyChoice::Source::system, shown_proxy(*found)};
}

} // namespace kelvor::platform
