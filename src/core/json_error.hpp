#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace kelvor::json_error {

// Where a JSON text stops being valid, in the user's terms: "第 L 行第 C 列处的内容无效", or
// "文本在第 L 行第 C 列意外结束" when the text ends too early (line and column 1-based, the column
// counted in characters). The JSON reader's own message quotes what it last read, which in a
// configuration, a session record or a command's arguments may be part of a key or token; every
// message built from a parse error goes through here and names the place only.
std::string place(std::string_view text, const nlohmann::json::parse_error& error);

// The line and the column (both 1-based, the column counted in characters) of the character the JSON
// reader stopped at, from its 1-based count of bytes read when it stopped (0 reads as 1), and whether
// the text had already ended there.
struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
    bool at_end = false;
};
Position position_of_byte(std::string_view text, std::size_t byte);

// The same for the reader's 1-based count of bytes read when it stopped (0: no place known).
std::string place_of_byte(std::string_view text, std::size_t byte);

// The same when the text is no longer at hand: the byte position alone ("第 N 字节处的内容无效").
std::string place(const nlohmann::json::parse_error& error);

} // namespace kelvor::json_error
