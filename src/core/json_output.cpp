/*
 * Turns JSON values into text: whole documents for files, and single numbers. An insertion-ordered
 * value is dumped compactly and parsed back into a key-sorted one, which then goes to the other
 * overload for indented printing. On that path the library's exceptions become error values, so
 * callers check a Result instead of catching.
 */
#include "core/json_output.hpp"

#include <array>
#include <charconv>

namespace kelvor::json_output {

Result<std::string> to_file_text(const nlohmann::json& value) {
    try {
        return value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

Result<std::string> to_file_text(const Json& value) {
    // nlohmann::json keeps object members in a std::map, ordered by std::string comparison, which
    // compares bytes as unsigned values: exactly the ascending byte order wanted here.
    nlohmann::json sorted;
    try {
        sorted = nlohmann::json::parse(value.dump(-1, ' ', false, Json::error_handler_t::strict));
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
    return to_file_text(sorted);
}

std::string number_text(const Json& number) {
    // Unsigned is tested first because is_number_integer also holds for unsigned values; read as
    // int64_t, 18446744073709551615 would come out as -1.
    if (number.is_number_unsigned()) {
        return std::to_string(number.get<std::uint64_t>());
    }
    if (number.is_number_integer()) {
        return std::to_string(number.get<std::int64_t>());
    }
    if (number.is_number_float()) {
        std::array<char, 64> buffer{};
        const double d = number.get<double>();
        const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), d);
        if (ec != std::errc{}) {
            return {};
        }
        return std::string(buffer.data(), end);
    }
    return {};
}

} // namespace kelvor::json_output
