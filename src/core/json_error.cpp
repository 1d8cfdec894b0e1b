#include "core/json_error.hpp"

#include <algorithm>

namespace kelvor::json_error {

std::string place(std::string_view text, const nlohmann::json::parse_error& error) {
    if (error.byte == 0) {
        return place(error);
    }
    return place_of_byte(text, error.byte);
}

Position position_of_byte(std::string_view text, std::size_t byte) {
    // The reader reports the 1-based count of bytes it had read when it stopped; the character it
    // stopped at is the one before that count.
    const std::size_t stop = std::min(byte > 0 ? byte - 1 : 0, text.size());
    Position position;
    for (std::size_t i = 0; i < stop; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++position.line;
            position.column = 1;
        } else if ((c & 0xC0) != 0x80) { // a UTF-8 continuation byte is part of the character before it
            ++position.column;
        }
    }
    position.at_end = stop >= text.size();
    return position;
}

std::string place_of_byte(std::string_view text, std::size_t byte) {
    if (byte == 0) {
        return "内容不是有效的 JSON";
    }
    const Position position = position_of_byte(text, byte);
    const std::string where =
        "第 " + std::to_string(position.line) + " 行第 " + std::to_string(position.column) + " 列";
    if (position.at_end) {
        return "文本在" + where + "意外结束";
    }
    return where + "处的内容无效";
}

std::string place(const nlohmann::json::parse_error& error) {
    if (error.byte == 0) {
        return "内容不是有效的 JSON";
    }
    return "第 " + std::to_string(error.byte) + " 字节处的内容无效";
}

} // namespace kelvor::json_error
