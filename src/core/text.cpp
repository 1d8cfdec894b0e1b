/*
 * Reads, cleans and cuts text held as UTF-8 bytes. Everything that must tell valid sequences from
 * invalid ones goes through decode_utf8, and the loops advance by the length it returns, which is
 * at least one, so they end on malformed input too. The counting and cutting helpers only look for
 * bytes that start a character and so rely on valid input. clean_message builds on
 * clean_outside_text, whose output is valid UTF-8, before it counts and cuts. The functions
 * returning string views point into the caller's bytes, which must outlive the result.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstdint>

namespace kelvor::text {

namespace {

// Length of the longest prefix of an invalid sequence that a decoder replaces with one U+FFFD
// (the "maximal subpart" rule), at least one byte.
std::size_t invalid_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    std::size_t expected = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    // C0 and C1 could only start overlong forms, and F5 and above only values past U+10FFFF, so
    // these fall through to the one-byte case, as do stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        expected = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        expected = 3;
        // Some lead bytes narrow the second byte: E0 and F0 to rule out overlong forms, ED
        // surrogates, F4 values above U+10FFFF. So E0 80 80 stops after E0, and each 80 is then
        // invalid by itself: three replacements, not one.
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        expected = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t k = 1;
    // Also stops at the end of the text: a final E2 82 counts as one invalid sequence of two
    // bytes.
    while (k < expected && i + k < s.size()) {
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        const std::uint8_t low = k == 1 ? lo : 0x80;
        const std::uint8_t high = k == 1 ? hi : 0xBF;
        if (b < low || b > high) {
            break;
        }
        ++k;
    }
    return k;
}

Utf8Character invalid_at(std::string_view s, std::size_t i) {
    return {0xFFFD, invalid_length(s, i), false};
}

} // namespace

Utf8Character decode_utf8(std::string_view s, std::size_t i) {
    // char may be signed; without the cast, bytes from 0x80 up would compare as negative numbers.
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        return {b0, 1, true};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return invalid_at(s, i);
    }
    // Must come before the loop below, which reads the continuation bytes without checking bounds.
    if (i + length > s.size()) {
        return invalid_at(s, i);
    }
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            return invalid_at(s, i);
        }
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // The lead byte alone does not exclude these: E0 80 80 falls below min, F4 90 80 80 lies above
    // U+10FFFF, and ED A0 80 is a surrogate.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return invalid_at(s, i);
    }
    return {cp, length, true};
}

bool is_white_space(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const Utf8Character d = decode_utf8(s, begin);
        if (!d.valid || !is_white_space(d.code_point)) {
            break;
        }
        begin += d.length;
    }
    std::size_t end = s.size();
    // Stops at begin, so a text of white space only gives an empty view.
    while (end > begin) {
        // Walk back to the start of the last sequence: at most three continuation bytes.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) {
            --start;
        }
        const Utf8Character d = decode_utf8(s, start);
        // The length check catches stray continuation bytes after a whole character: for a space
        // followed by 0x80 the walk back reaches the space, which covers one byte of the two, so
        // nothing is trimmed.
        if (!d.valid || d.length != end - start || !is_white_space(d.code_point)) {
            break;
        }
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::optional<std::string_view> trimmed_within(std::string_view s, std::size_t min_bytes, std::size_t max_bytes) {
    const std::string_view trimmed = trim(s);
    if (trimmed.size() < min_bytes || trimmed.size() > max_bytes) {
        return std::nullopt;
    }
    return trimmed;
}

bool holds_control(std::string_view s) {
    // Without the cast, a signed char would make every byte of a non-ASCII character count as a
    // control character.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::optional<std::size_t> invalid_utf8_position(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Utf8Character d = decode_utf8(bytes, i);
        if (!d.valid) {
            return i;
        }
        i += d.length;
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first estimate: one invalid byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Utf8Character d = decode_utf8(bytes, i);
        if (d.valid) {
            out.append(bytes.substr(i, d.length));
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += d.length;
    }
    return out;
}

std::string utf8_from_utf16(std::u16string_view units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t code = units[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            // Takes the low surrogate too by advancing i. D83D DE00 gives 0x10000 + 0xF400 + 0x200
            // = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

std::size_t scalar_count(std::string_view s) {
    std::size_t count = 0;
    for (const char c : s) {
        if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

std::string_view first_scalars(std::string_view s, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<std::uint8_t>(s[i]) & 0xC0) != 0x80) {
            // Cuts where character n + 1 starts, so the continuation bytes of character n stay
            // with it. With n = 0 the result is empty; a text of n characters or fewer comes back
            // whole.
            if (seen == n) {
                return s.substr(0, i);
            }
            ++seen;
        }
    }
    return s;
}

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // A "\n" at the very end adds no empty line: "a\r\nb\n" gives "a" and "b".
    while (start < s.size()) {
        const std::size_t nl = s.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(s.substr(start));
            break;
        }
        std::size_t end = nl;
        // The test against start keeps the look back within this line when it is empty.
        if (end > start && s[end - 1] == '\r') {
            --end;
        }
        lines.push_back(s.substr(start, end - start));
        start = nl + 1;
    }
    return lines;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Bytes of non-ASCII characters lie outside this range, so UTF-8 sequences stay intact.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

namespace {

bool is_line_break(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Overlaps is_line_break (LF and NEL, for example), so the caller must test for line breaks first
// or they would become U+FFFD instead of a space.
bool is_replaced(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";
constexpr std::string_view ellipsis = "\xE2\x80\xA6";

// Appends characters up to `max_chars`; when one more would not fit, the last one written gives its
// place to "…" and the text is complete.
class Bounded {
public:
    Bounded(std::string& out, std::size_t max_chars) : m_out(out), m_max(max_chars) {}

    // False once the text was cut: nothing more is taken.
    bool add(std::string_view character) {
        // The cut is made only when a further character arrives, so a text of exactly m_max
        // characters stays whole. With a limit of 3, "abcd" becomes "ab…"; with 0, nothing is
        // written.
        if (m_count == m_max) {
            if (m_max != 0) {
                m_out.resize(m_last);
                m_out.append(ellipsis);
            }
            return false;
        }
        m_last = m_out.size();
        m_out.append(character);
        ++m_count;
        return true;
    }

private:
    std::string& m_out;
    std::size_t m_max;
    std::size_t m_count = 0;
    std::size_t m_last = 0; // where the last character written starts
};

} // namespace

std::string clean_outside_text(std::string_view text, std::size_t max_chars) {
    std::string out;
    Bounded bounded(out, max_chars);
    bool pending_space = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Character d = decode_utf8(text, i);
        const char32_t c = d.code_point;
        const std::string_view character = d.valid ? text.substr(i, d.length) : replacement;
        i += d.length;
        if (is_line_break(c)) {
            // The space is only noted here and written once another character follows, which folds
            // a run into one and drops it at the end; the check for empty output drops it at the
            // start.
            pending_space = true;
            continue;
        }
        if (pending_space && !out.empty() && !bounded.add(" ")) {
            break;
        }
        pending_space = false;
        if (!bounded.add(is_replaced(c) ? replacement : character)) {
            break;
        }
    }
    return out;
}

std::string clean_message(std::string_view message, std::size_t max_chars) {
    std::string joined;
    std::size_t start = 0;
    // The bound includes size() because a message ending in "\n" has an empty last line; setting
    // start to end + 1 after that line ends the loop.
    while (start <= message.size()) {
        std::size_t end = message.find('\n', start);
        if (end == std::string_view::npos) {
            end = message.size();
        }
        // No limit per line, since the cut applies to the joined text. Lines that come out empty
        // are left out, so "a\r\n\r\nb" becomes "a\nb".
        const std::string line = clean_outside_text(message.substr(start, end - start), no_length_limit);
        if (!line.empty()) {
            joined += (joined.empty() ? "" : "\n") + line;
        }
        start = end + 1;
    }
    // The line feeds are the only control characters left; the cut counts them as characters too.
    if (scalar_count(joined) <= max_chars) {
        return joined;
    }
    // Without this, max_chars - 1 would wrap round to the largest value and the whole text would
    // be returned.
    if (max_chars == 0) {
        return {};
    }
    return std::string(first_scalars(joined, max_chars - 1)) + std::string(ellipsis);
}

} // namespace kelvor::text
