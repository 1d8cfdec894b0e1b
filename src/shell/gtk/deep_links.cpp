#include "shell/gtk/deep_links.hpp"

#include "session/deep_link.hpp"
#include "session/url.hpp"
#include "shell/gtk/test_hooks.hpp"

namespace kelvor::shell::gtk {

namespace {

// The same parser as the sign-in routing, so that every URL that reaches it as a callback is passed
// on: a stricter parser would drop a callback whose query holds a bad % escape (an error description
// of "100%"), and the sign-in would then never end.
bool has_deep_link_scheme(const std::string& text) {
    const auto parsed = session::parse_url(text);
    return parsed && parsed->scheme == "plexuna";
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
