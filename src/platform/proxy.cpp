/*
 * Reads proxy addresses and the two kinds of exclusion list as plain text, without any network
 * access or shared state. The list functions cut their input with split, and both exclusion checks
 * first bring the host into one form with bare_host, so that case, brackets and trailing dots do
 * not matter. They differ in matching: no_proxy entries cover a name and its subdomains or an IPv4
 * range, while bypass entries are wildcard patterns. An entry that cannot be used is skipped and
 * the next one is tried.
 */
#include "platform/proxy.hpp"

#include <cstdint>
#include <vector>

#include "core/text.hpp"

namespace kelvor::platform {

namespace {

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Each character of `separators` separates on its own, and empty parts are dropped, so "a, b" cut
// at ", " gives "a" and "b". The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, std::string_view separators) {
    std::vector<std::string_view> parts;
    while (!s.empty()) {
        const auto end = s.find_first_of(separators);
        const auto part = trimmed(s.substr(0, end));
        if (!part.empty()) {
            parts.push_back(part);
        }
        // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would
        // never end.
        if (end == std::string_view::npos) {
            break;
        }
        s.remove_prefix(end + 1);
    }
    return parts;
}

// An IPv4 address in dotted form as a number.
std::optional<std::uint32_t> ipv4(std::string_view text) {
    const auto parts = split(text, ".");
    if (parts.size() != 4 || text.find_first_not_of("0123456789.") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const auto part : parts) {
        // At most three digits, already checked to be digits, keep stoul from throwing.
        if (part.size() > 3) {
            return std::nullopt;
        }
        const unsigned number = static_cast<unsigned>(std::stoul(std::string(part)));
        if (number > 255) {
            return std::nullopt;
        }
        value = value << 8 | number;
    }
    return value;
}

// Glob match with "*" for any run of characters; both sides already lower-case.
bool matches_pattern(std::string_view text, std::string_view pattern) {
    std::size_t t = 0;
    std::size_t p = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for nothing; resume remembers where the text after it was
            // tried.
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest star takes one more character and the rest of the pattern
            // starts over. For "a.com" against "*.com" the star first tries "", fails on "a", then
            // takes it and ".com" fits.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// Turns "[::1]" into "::1" and "Example.COM." into "example.com".
std::string bare_host(std::string_view host) {
    std::string lowered = text::ascii_lower(host);
    if (lowered.size() >= 2 && lowered.front() == '[' && lowered.back() == ']') {
        lowered = lowered.substr(1, lowered.size() - 2);
    }
    while (!lowered.empty() && lowered.back() == '.') {
        lowered.pop_back();
    }
    return lowered;
}

} // namespace

std::string shown_proxy(std::string_view proxy) {
    std::string_view rest = trimmed(proxy);
    std::string scheme = "http";
    if (const auto separator = rest.find("://"); separator != std::string_view::npos) {
        scheme = text::ascii_lower(rest.substr(0, separator));
        rest.remove_prefix(separator + 3);
    }
    // The cut comes before the search for "@", so that one in a path or query is not mistaken for
    // the end of the credentials.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // The user name and password stay out of sight: "user:secret@host:port" shows "host:port".
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    return scheme + "://" + std::string(rest);
}

bool excluded_by_no_proxy(std::string_view host, std::string_view no_proxy) {
    const std::string name = bare_host(host);
    if (trimmed(no_proxy) == "*") {
        return true;
    }
    for (auto entry : split(no_proxy, ", ")) {
        if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
            const auto network = ipv4(entry.substr(0, slash));
            const auto address = ipv4(name);
            const std::string bits_text(entry.substr(slash + 1));
            // An entry with a slash counts only as an IPv4 range; a host name or IPv6 address
            // never matches it. Two digits at most keep stoul in range.
            if (!network || !address || bits_text.empty() || bits_text.size() > 2 ||
                bits_text.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const unsigned bits = static_cast<unsigned>(std::stoul(bits_text));
            if (bits > 32) {
                continue;
            }
            const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
            if ((*network & mask) == (*address & mask)) {
                return true;
            }
            continue;
        }
        while (!entry.empty() && entry.front() == '.') {
            entry.remove_prefix(1);
        }
        const std::string pattern = bare_host(entry);
        if (pattern.empty()) {
            continue;
        }
        // The dot check keeps whole labels together: "example.com" covers "api.example.com" but
        // not "myexample.com".
        if (name == pattern || (name.size() > pattern.size() && name.ends_with(pattern) &&
                                name[name.size() - pattern.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> proxy_from_list(std::string_view list, std::string_view scheme) {
    std::optional<std::string> for_all;
    for (const auto entry : split(list, "; \t")) {
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) {
            // The first entry without a scheme is only kept as a fallback, since a later entry for
            // the scheme wins: "a:80;https=b:81" gives "b:81" for https and "a:80" for http.
            if (!for_all) {
                for_all = std::string(entry);
            }
            continue;
        }
        if (text::equals_ignore_ascii_case(entry.substr(0, equals), scheme) && equals + 1 < entry.size()) {
            return std::string(entry.substr(equals + 1));
        }
    }
    return for_all;
}

bool excluded_by_bypass_list(std::string_view host, std::string_view bypass) {
    const std::string name = bare_host(host);
    for (const auto entry : split(bypass, "; \t")) {
        if (text::equals_ignore_ascii_case(entry, "<local>")) {
            // The colon test keeps an IPv6 address such as "::1", which has no dot either, from
            // passing as a local name.
            if (name.find('.') == std::string::npos && name.find(':') == std::string::npos) {
                return true;
            }
            continue;
        }
        if (matches_pattern(name, text::ascii_lower(entry))) {
            return true;
        }
    }
    return false;
}

} // namespace kelvor::platform
