#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace kelvor::json_reader {

// Nesting that no answer, argument, record or configuration of ours comes near; deeper text is
// refused while it is read, so a tree deeper than this is never built, copied, printed or destroyed.
inline constexpr std::size_t max_depth = 256;
// Values (every number, string, literal, array and object) in one document. A page of 100 keys with
// their usage holds a few thousand; the limit keeps the tree of any answer near 16 MB, whatever its
// bytes, so that memory is left to take it apart again (see the reader).
inline constexpr std::size_t max_values = 250'000;

enum class Fault {
    syntax,       // not one JSON document
    too_deep,     // arrays and objects nested past the limit
    number_range, // a number beyond what a double holds (1e400)
    too_many,     // more values than the limit
};

struct ReadError {
    Fault fault = Fault::syntax;
    // For a syntax fault: the 1-based count of bytes read when the reader stopped, as the stock
    // reader reports it (0 when unknown).
    std::size_t byte = 0;
};

struct ReadOptions {
    std::size_t max_depth = json_reader::max_depth;
    std::size_t max_values = json_reader::max_values;
    bool ignore_comments = false;
    // Called with every member name of the top-level object as it is read (the session record
    // refuses a member given twice, which the tree itself would silently merge).
    std::function<void(const std::string&)> top_level_key;
};

// The one reader for JSON text from outside the program. A failure builds nothing: whatever was
// read before it is dropped.
template <typename J = Json>
std::expected<J, ReadError> parse_json_bounded(std::string_view text, const ReadOptions& options = {});

// The value, or nothing when the text is not one readable document.
template <typename J = Json>
std::optional<J> parse_or_nothing(std::string_view text, const ReadOptions& options = {}) {
    auto parsed = parse_json_bounded<J>(text, options);
    if (!parsed) {
        return std::nullopt;
    }
    return std::move(*parsed);
}

// The fault in the user's terms, naming the place only, never the text read there:
// "第 L 行第 C 列处的内容无效", "文本在第 L 行第 C 列意外结束", "嵌套超过 256 层",
// "其中的值超过 250000 个" or "其中的数字超出可表示的范围".
std::string describe(std::string_view text, const ReadError& error, const ReadOptions& options = {});

extern template std::expected<Json, ReadError> parse_json_bounded<Json>(std::string_view, const ReadOptions&);
extern template std::expected<nlohmann::json, ReadError> parse_json_bounded<nlohmann::json>(std::string_view,
                                                                                            const ReadOptions&);

} // namespace kelvor::json_reader
