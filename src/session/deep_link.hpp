#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvor::shell {
struct Services;
}

namespace kelvor::session {

// True exactly for URLs whose parsed form has scheme "plexuna", host "oauth" and path "/callback";
// the query is not looked at. The scheme compares lower-cased, the host and path as written.
bool is_oauth_callback(std::string_view url);

// The sign-in callbacks among the URLs of one deep-link notification, in their order. When any URL of
// the list does not parse, the whole notification is ignored and the answer is empty; other URLs are
// dropped silently.
std::vector<std::string> oauth_callback_urls(const std::vector<std::string>& urls);

// Starts one task on the runtime per sign-in callback in the list (see oauth_callback_urls). Returns
// at once; the tasks report through the "oauth://completed" event.
void route_deep_links(shell::Services& services, const std::vector<std::string>& urls);

} // namespace kelvor::session
