/*
 * Splits a URL into scheme, host, path and query, and reads and writes form-urlencoded pairs.
 * parse_url cleans the text, takes the scheme, cuts off fragment and query, then reads the
 * authority and normalises the rest as the path; the scheme decides how strict the host rules are.
 * Fragment, user info and port do not reach the result. The query is handed over raw, for
 * parse_form_urlencoded to split and decode.
 */
#include "session/url.hpp"

#include <array>
#include <cctype>

#include "core/text.hpp"

namespace kelvor::session {

namespace {

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// The comparison is exact, so the scheme has to be lower-cased first, as parse_url does.
bool is_special_scheme(std::string_view scheme) {
    constexpr std::array<std::string_view, 6> special = {"ftp", "file", "http", "https", "ws", "wss"};
    for (auto s : special) {
        if (scheme == s) {
            return true;
        }
    }
    return false;
}

// Characters that may not appear in a host, whatever the scheme ("%" is allowed for opaque hosts).
bool is_forbidden_host_char(unsigned char c) {
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_char(unsigned char c) {
    // "%" is refused here, so a host such as "a%2Eb" is rejected rather than decoded.
    return is_forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

bool in_path_encode_set(unsigned char c) {
    // "%" is not in the set, so escapes already in the path are not escaped a second time. Bytes
    // above 0x7E are encoded one by one: "é" in UTF-8 becomes "%C3%A9".
    return c < 0x20 || c > 0x7E || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
           c == '{' || c == '}';
}

void percent_encode_byte(std::string& out, unsigned char c) {
    constexpr const char* hex = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0x0F];
}

bool is_single_dot(std::string_view segment) {
    return segment == "." || text::equals_ignore_ascii_case(segment, "%2e");
}

// Escaped dots count in either case, so "/a/%2E%2e/b" resolves to "/b" just as "/a/../b" does.
bool is_double_dot(std::string_view segment) {
    return segment == ".." || text::equals_ignore_ascii_case(segment, ".%2e") ||
           text::equals_ignore_ascii_case(segment, "%2e.") || text::equals_ignore_ascii_case(segment, "%2e%2e");
}

// A path that begins with "/": segments resolved and percent-encoded as the URL standard does.
std::string normalise_path(std::string_view raw) {
    std::vector<std::string> segments;
    // The leading slash is skipped, so each piece between slashes is one segment. "/a/./b/../c"
    // gives "/a/c", and "/" gives a single empty segment and thus "/" again.
    std::string_view rest = raw.substr(1);
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        if (is_double_dot(segment)) {
            // Climbing above the root has no effect: "/../a" is "/a".
            if (!segments.empty()) {
                segments.pop_back();
            }
            // A dot segment at the end leaves an empty segment behind, which keeps the trailing
            // slash: "/a/b/.." becomes "/a/".
            if (last) {
                segments.emplace_back();
            }
        } else if (is_single_dot(segment)) {
            if (last) {
                segments.emplace_back();
            }
        } else {
            std::string encoded;
            for (unsigned char c : segment) {
                if (in_path_encode_set(c)) {
                    percent_encode_byte(encoded, c);
                } else {
                    encoded += static_cast<char>(c);
                }
            }
            segments.push_back(std::move(encoded));
        }
        if (last) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    std::string path;
    for (const auto& segment : segments) {
        path += '/';
        path += segment;
    }
    return path;
}

std::optional<std::string> parse_host(std::string_view host, bool special) {
    if (host.empty()) {
        // An empty string is a valid host that happens to be empty; nullopt makes parse_url refuse
        // the whole URL.
        return special ? std::nullopt : std::optional<std::string>(std::string());
    }
    // Brackets mark an IPv6 address. They stay part of the result, and at least one character must
    // stand between them.
    if (host.front() == '[') {
        if (host.back() != ']' || host.size() < 3) {
            return std::nullopt;
        }
        for (char c : host.substr(1, host.size() - 2)) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
                return std::nullopt;
            }
        }
        return text::ascii_lower(host);
    }
    for (unsigned char c : host) {
        if (special ? is_forbidden_domain_char(c) : is_forbidden_host_char(c)) {
            return std::nullopt;
        }
    }
    return special ? text::ascii_lower(host) : std::string(host);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string form_decode(std::string_view piece) {
    // A "%" without two hex digits after it is kept as it stands: "100%" comes out unchanged,
    // while "%41+b" gives "A b".
    std::string bytes;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < piece.size() && hex_value(piece[i + 1]) >= 0 && hex_value(piece[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(piece[i + 1]) * 16 + hex_value(piece[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Read as UTF-8 only once all bytes are together, since one character may be spread over
    // several escapes.
    return text::utf8_lossy(bytes);
}

} // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
    // Leading and trailing controls and spaces are dropped, tabs and line breaks removed anywhere.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) {
        text.remove_prefix(1);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) {
        text.remove_suffix(1);
    }
    std::string input;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') {
            input += c;
        }
    }

    // A scheme must begin with a letter, so a relative reference such as "/callback" is refused.
    if (input.empty() || !is_ascii_alpha(input.front())) {
        return std::nullopt;
    }
    std::size_t colon = 1;
    while (colon < input.size() && (is_ascii_alpha(input[colon]) || is_ascii_digit(input[colon]) ||
                                    input[colon] == '+' || input[colon] == '-' || input[colon] == '.')) {
        ++colon;
    }
    if (colon >= input.size() || input[colon] != ':') {
        return std::nullopt;
    }
    ParsedUrl url;
    url.scheme = text::ascii_lower(std::string_view(input).substr(0, colon));
    const bool special = is_special_scheme(url.scheme);
    std::string rest = input.substr(colon + 1);

    // Split off the fragment and the query first; they never hold the authority or the path.
    if (const auto hash = rest.find('#'); hash != std::string::npos) {
        rest.resize(hash);
    }
    // The fragment is gone by now, so a "?" inside it is not mistaken for the start of the query.
    // A bare "?" sets a query that is present but empty.
    if (const auto question = rest.find('?'); question != std::string::npos) {
        url.query = rest.substr(question + 1);
        rest.resize(question);
    }
    if (special) {
        // For the web's own schemes a backslash is a slash, and any number of slashes introduce the host.
        for (char& c : rest) {
            if (c == '\\') {
                c = '/';
            }
        }
    }

    // Special schemes other than "file" have a host even without slashes, as in
    // "https:example.com". The others have one only after "//", so "mailto:a@b" goes straight to
    // the path.
    const bool has_authority = special && url.scheme != "file" ? true : rest.starts_with("//");
    if (has_authority) {
        std::size_t start = rest.find_first_not_of('/');
        if (!special || url.scheme == "file") {
            start = 2;
        }
        // Nothing but slashes was found; the authority becomes empty and parse_host refuses it.
        if (start == std::string::npos) {
            start = rest.size();
        }
        const auto end = rest.find('/', start);
        std::string_view authority = std::string_view(rest).substr(start, end == std::string::npos ? end : end - start);
        // User info may hold an "@" itself, so the last one ends it: in "a@b@host" the host is
        // "host".
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority;
        std::string_view port;
        // In a bracketed address the search starts at "]", because the colons before it belong to
        // the address: "[::1]:80" splits into "[::1]" and "80".
        const auto port_colon =
            authority.starts_with('[') ? authority.find(':', authority.find(']')) : authority.find(':');
        if (port_colon != std::string_view::npos) {
            host = authority.substr(0, port_colon);
            port = authority.substr(port_colon + 1);
        }
        // The limit is tested after each digit, so a long run of digits cannot overflow: 65535
        // passes, 65536 fails. An empty port, as in "host:", is accepted.
        unsigned long port_value = 0;
        for (char c : port) {
            if (!is_ascii_digit(c)) {
                return std::nullopt;
            }
            port_value = port_value * 10 + static_cast<unsigned long>(c - '0');
            if (port_value > 65535) {
                return std::nullopt;
            }
        }
        // "file" takes the looser host rules, which allow an empty host.
        auto parsed_host = parse_host(host, special && url.scheme != "file");
        if (!parsed_host) {
            return std::nullopt;
        }
        url.host = std::move(*parsed_host);
        // `authority`, `host` and `port` are views into `rest` and end with this assignment; the
        // host has been copied by then.
        rest = end == std::string::npos ? std::string() : rest.substr(end);
        if (special && rest.empty()) {
            rest = "/";
        }
    }

    if (rest.starts_with('/')) {
        url.path = normalise_path(rest);
    } else {
        // An opaque path ("mailto:someone"): only controls and bytes outside ASCII are escaped.
        for (unsigned char c : rest) {
            if (c < 0x20 || c > 0x7E) {
                percent_encode_byte(url.path, c);
            } else {
                url.path += static_cast<char>(c);
            }
        }
    }
    return url;
}

std::string form_urlencode(std::string_view text) {
    std::string out;
    // Works byte by byte: "a b&é" becomes "a+b%26%C3%A9". A literal "+" is escaped, as it would
    // otherwise be read back as a space.
    for (unsigned char c : text) {
        if (is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            percent_encode_byte(out, c);
        }
    }
    return out;
}

std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Each pair adds at least "=", so the text is non-empty after the first one even when name
        // and value are empty.
        if (!out.empty()) {
            out += '&';
        }
        out += form_urlencode(name);
        out += '=';
        out += form_urlencode(value);
    }
    return out;
}

// Order and repeated names are kept, which lets finish_callback refuse a doubled state or code.
// "a=1&&b&c=x=y" gives ("a", "1"), ("b", "") and ("c", "x=y").
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (true) {
        const auto amp = text.find('&');
        const std::string_view piece = text.substr(0, amp);
        if (!piece.empty()) {
            // Split before decoding, so an escaped "=" or "&" stays part of its name or value.
            const auto eq = piece.find('=');
            pairs.emplace_back(form_decode(piece.substr(0, eq)),
                               eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        text.remove_prefix(amp + 1);
    }
    return pairs;
}

} // namespace kelvor::session
