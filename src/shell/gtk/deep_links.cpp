#include "shell/gtk/deep_links.hpp"

#include "session/deep_link.hpp"
#include "shell/gtk/test_hooks.hpp"

namespace kelvor::shell::gtk {

void route_deep_links(Services& services, const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
        test_hooks::trace("deep-link " + url);
    }
    session::route_deep_links(services, urls);
}

} // namespace kelvor::shell::gtk
