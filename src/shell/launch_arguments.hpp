#pragma once

#include <string>
#include <vector>

namespace kelvor::shell {

// The deep-link URLs a start carries: the first argument after the program path, when it parses as a
// URL of the app's scheme ("plexuna"). Everything else on a command line is ignored. Parsing uses the
// sign-in's own URL reader, so a callback with a malformed percent escape still reaches the sign-in,
// which reports what is wrong with it instead of leaving it pending.
std::vector<std::string> deep_link_urls(const std::vector<std::string>& arguments);

} // namespace kelvor::shell
