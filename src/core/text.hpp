#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::text {

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes leading and trailing White_Space characters. The input must be valid UTF-8; invalid bytes
// are never trimmed.
std::string_view trim(std::string_view s);

// The trimmed text when its length in UTF-8 bytes lies within [min_bytes, max_bytes], else nothing.
// Keys, tokens and model names are limited this way.
std::optional<std::string_view> trimmed_within(std::string_view s, std::size_t min_bytes, std::size_t max_bytes);

// True when the text holds a C0 control character (U+0000 to U+001F). Keys and tokens travel in
// HTTP headers and are written into configuration files, where a line break or NUL would end them
// early and let the rest pass as headers or settings of its own.
bool holds_control(std::string_view s);

// One character read from UTF-8 bytes: its code point and how many bytes it covers.
struct Utf8Character {
    char32_t code_point; // U+FFFD for an invalid sequence
    std::size_t length;  // at least one byte
    bool valid;
};

// The character that starts at byte `at` (which must lie within `bytes`), read strictly: an overlong
// form, a surrogate, a value above U+10FFFF, a byte that cannot start a sequence and a sequence cut
// short are all invalid. An invalid sequence reads as U+FFFD and covers the longest start of it that a
// valid sequence could have (at least one byte), so that a loop advancing by `length` replaces each
// invalid sequence with exactly one U+FFFD, as the Unicode standard recommends. Every decoder of UTF-8
// in this program is this one.
Utf8Character decode_utf8(std::string_view bytes, std::size_t at);

// Position (byte offset) of the first byte that does not start or continue a valid UTF-8 sequence,
// or nothing when the whole text is valid.
std::optional<std::size_t> invalid_utf8_position(std::string_view bytes);

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// UTF-16 text as UTF-8, every unpaired surrogate written as U+FFFD.
std::string utf8_from_utf16(std::u16string_view units);

// Number of Unicode scalar values in valid UTF-8.
std::size_t scalar_count(std::string_view s);

// The first `n` Unicode scalar values of valid UTF-8.
std::string_view first_scalars(std::string_view s, std::size_t n);

// Splits at "\n", dropping one "\r" directly before each "\n". A trailing text without "\n" is the
// last line; an empty input gives no lines.
std::vector<std::string_view> split_lines(std::string_view s);

// The longest text from outside (a relay's message, a transport error, a file name) that a message
// takes, in Unicode scalar values; a longer one is cut and ends with "…".
inline constexpr std::size_t outside_text_max_chars = 300;
// The longest whole message a command fails with: room for the installer's output summary, which
// may run to 4000 characters, and the words around it.
inline constexpr std::size_t message_max_chars = 4200;
inline constexpr std::size_t no_length_limit = std::numeric_limits<std::size_t>::max();

// A text from outside made safe to become part of a message shown on a terminal or in a banner:
// invalid UTF-8 becomes U+FFFD; every run of line breaks (CR, LF, CRLF, VT, FF, NEL, U+2028, U+2029)
// becomes one space, dropped at either end; every other C0 control character (tab included), DEL,
// every C1 control character and the bidirectional embeddings, overrides and isolates (U+202A to
// U+202E, U+2066 to U+2069) become U+FFFD, so no escape sequence reaches the terminal whole and no
// text can reorder what follows it. A text longer than `max_chars` characters keeps its first
// `max_chars - 1` and ends with "…"; it is never cut inside a UTF-8 sequence.
std::string clean_outside_text(std::string_view text, std::size_t max_chars = outside_text_max_chars);

// A whole message at the point where a command hands it over (a command's failure, an event, a line
// the command line prints): clean_outside_text on each of its lines, which stay apart, and the whole
// cut to `max_chars` characters. The only lines a message holds on purpose are those of an
// installer's output summary; every outside text within it was already folded to one line.
std::string clean_message(std::string_view message, std::size_t max_chars = message_max_chars);

// ASCII-only lower-casing, as file extensions and header names are compared.
std::string ascii_lower(std::string_view s);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

} // namespace kelvor::text
