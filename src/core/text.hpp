#pragma once

#include <cstddef>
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

// ASCII-only lower-casing, as file extensions and header names are compared.
std::string ascii_lower(std::string_view s);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

} // namespace kelvor::text
