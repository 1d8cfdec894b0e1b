/*
 * Picks the sign-in callbacks out of the deep links given to the program and hands each to
 * handle_oauth_callback in a task of its own, since finishing one involves a network call.
 */
#include "session/deep_link.hpp"

#include "commands/services.hpp"
#include "core/task_runtime.hpp"
#include "session/browser_login.hpp"
#include "session/url.hpp"

namespace kelvor::session {

bool is_oauth_callback(std::string_view url) {
    const auto parsed = parse_url(url);
    return parsed && parsed->scheme == "plexuna" && parsed->host == "oauth" && parsed->path == "/callback";
}

std::vector<std::string> oauth_callback_urls(const std::vector<std::string>& urls) {
    std::vector<std::string> callbacks;
    for (const auto& url : urls) {
        const auto parsed = parse_url(url);
        if (!parsed) {
            return {};
        }
        if (parsed->scheme == "plexuna" && parsed->host == "oauth" && parsed->path == "/callback") {
            callbacks.push_back(url);
        }
    }
    return callbacks;
}

void route_deep_links(shell::Services& services, const std::vector<std::string>& urls) {
    for (auto& url : oauth_callback_urls(urls)) {
        // The task owns its URL, as the list is gone when this returns, but it refers to
        // `services`, which must outlive it.
        services.runtime.spawn([&services, url = std::move(url)] { handle_oauth_callback(services, url); });
    }
}

} // namespace kelvor::session
