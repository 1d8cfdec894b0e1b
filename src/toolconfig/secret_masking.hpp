#pragma once

#include <string>
#include <string_view>

// What a backup preview may show of a configuration text: everything but the secrets in it.
namespace kelvor::toolconfig {

// Hides what looks like a secret in a configuration text: the values of keys named like one (api keys,
// tokens, passwords, authorization), URL user information and query values, and long key-like runs
// anywhere. Each becomes a run of dots followed by at most its last 4 characters, never more than a
// quarter of it, and none of a value under 12 characters.
std::string mask_secrets(std::string_view text);

} // namespace kelvor::toolconfig
