#include "shell/gtk/deep_links.hpp"

#include <glib.h>

#include "session/deep_link.hpp"
#include "shell/gtk/test_hooks.hpp"

namespace kelvor::shell::gtk {

namespace {

bool has_deep_link_scheme(const std::string& text) {
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (uri == nullptr) {
        return false;
    }
    const char* scheme = g_uri_get_scheme(uri);
    const bool matches = scheme != nullptr && g_ascii_strcasecmp(scheme, "plexuna") == 0;
    g_uri_unref(uri);
    return matches;
}

} // namespace

std::vector<std::string> deep_link_urls(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2 || !has_deep_link_scheme(arguments[1])) {
        return {};
    }
    return {arguments[1]};
}

void route_deep_links(Services& services, const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
        test_hooks::trace("deep-link " + url);
    }
    session::route_deep_links(services, urls);
}

} // namespace kelvor::shell::gtk
