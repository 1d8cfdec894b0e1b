#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvor::session {

// The parts of an absolute URL that sign-in needs, as the URL standard's parser produces them: the
// scheme lower-cased, the host as written for schemes without special meaning (lower-cased for http
// and the like), the path with "." and ".." segments resolved, and the raw query.
struct ParsedUrl {
    std::string scheme;
    std::optional<std::string> host;
    std::string path;
    std::optional<std::string> query;
};

// Nothing when the text is not an absolute URL: no scheme, a forbidden character in the host, a bad port.
std::optional<ParsedUrl> parse_url(std::string_view text);

// The application/x-www-form-urlencoded serialisation of one name or value: ASCII letters, digits and
// "*-._" stay, a space becomes "+", every other byte becomes "%XX" in upper case.
std::string form_urlencode(std::string_view text);

// Pairs serialised in the given order and joined with "&".
std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// The pairs of a form-urlencoded text: split at "&", empty pieces skipped, each piece split at its
// first "=", "+" read as a space and percent escapes decoded, invalid UTF-8 replaced with U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

} // namespace kelvor::session
