#include <gtest/gtest.h>

#include <string>

#include "core/json_error.hpp"
#include "core/json_reader.hpp"

namespace kelvor::json_reader {
namespace {

// `levels` of nesting around a number, built from the opening and closing texts of one level.
std::string nested(std::size_t levels, std::string_view open, std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) {
        text += open;
    }
    text += "1";
    for (std::size_t i = 0; i < levels; ++i) {
        text += close;
    }
    return text;
}

// Arrays and objects alternating, as a hostile argument might mix them.
std::string mixed(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) {
        text += i % 2 == 0 ? "[" : "{\"k\":";
    }
    text += "1";
    for (std::size_t i = levels; i-- > 0;) {
        text += i % 2 == 0 ? "]" : "}";
    }
    return text;
}

// One array of `count` numbers.
std::string wide(std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        text += i == 0 ? "0" : ",0";
    }
    return text + "]";
}

TEST(BoundedReader, NestingIsAcceptedUpToTheLimitAndRefusedOnePast) {
    struct Case {
        const char* shape;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"arrays at the limit", nested(max_depth, "[", "]"), true},
        {"arrays one past", nested(max_depth + 1, "[", "]"), false},
        {"objects at the limit", nested(max_depth, "{\"a\":", "}"), true},
        {"objects one past", nested(max_depth + 1, "{\"a\":", "}"), false},
        {"mixed at the limit", mixed(max_depth), true},
        {"mixed one past", mixed(max_depth + 1), false},
        // The size of the reported crash: the reader stops at level 257 and builds nothing deeper.
        {"100000 arrays", nested(100'000, "[", "]"), false},
        {"100000 arrays never closed", std::string(100'000, '['), false},
        {"deep inside a command request",
         "{\"command\":\"create_api_key\",\"args\":{\"payload\":" + nested(87'000, "[", "]") + "}}", false},
        {"wide but shallow", wide(100'000), true},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_json_bounded(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.shape;
        if (!c.accepted && !parsed) {
            EXPECT_EQ(parsed.error().fault, Fault::too_deep) << c.shape;
            EXPECT_EQ(describe(c.text, parsed.error()), "嵌套超过 256 层") << c.shape;
        }
    }
}

TEST(BoundedReader, OtherFaultsKeepTheirPlaceAndTheTreeMatchesTheStockReader) {
    const std::string text = R"({"b": [1, 2.5, {"c": null}], "a": "x", "d": true})";
    const auto parsed = parse_json_bounded(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, Json::parse(text));
    EXPECT_EQ(parsed->begin().key(), "b") << "members keep their order";

    const std::string broken = "{\n  \"a\": tru\n}";
    const auto refused = parse_json_bounded(broken);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().fault, Fault::syntax);
    // The same place as the stock reader's own report.
    EXPECT_EQ(describe(broken, refused.error()), "第 2 行第 11 列处的内容无效");
    try {
        const Json accepted = Json::parse(broken);
        EXPECT_TRUE(accepted.is_discarded());
        ADD_FAILURE() << "the stock reader accepted it";
    } catch (const Json::parse_error& e) {
        EXPECT_EQ(json_error::place(broken, e), describe(broken, refused.error()));
    }
    EXPECT_EQ(describe("[1,", parse_json_bounded("[1,").error()), "文本在第 1 行第 4 列意外结束");

    // Width is bounded too, by the count of values: the array itself is one of them.
    const auto at_count = parse_json_bounded(wide(max_values - 1));
    EXPECT_TRUE(at_count.has_value());
    const auto past_count = parse_json_bounded(wide(max_values));
    ASSERT_FALSE(past_count.has_value());
    EXPECT_EQ(past_count.error().fault, Fault::too_many);
    EXPECT_EQ(describe("", past_count.error()), "其中的值超过 250000 个");

    const auto huge = parse_json_bounded("[1e400]");
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().fault, Fault::number_range);

    EXPECT_FALSE(parse_json_bounded("").has_value());
    EXPECT_FALSE(parse_json_bounded("[1] [2]").has_value()) << "one document only";
    ReadOptions comments;
    comments.ignore_comments = true;
    EXPECT_TRUE(parse_json_bounded("// note\n[1]", comments).has_value());
    EXPECT_FALSE(parse_json_bounded("// note\n[1]").has_value());
}

TEST(BoundedReader, TopLevelNamesAreReportedOnlyForTheOuterObject) {
    std::vector<std::string> names;
    ReadOptions options;
    options.top_level_key = [&](const std::string& name) { names.push_back(name); };
    ASSERT_TRUE(parse_json_bounded(R"({"a": {"inner": 1}, "b": [{"x": 2}], "a": 3})", options).has_value());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "a"}));
    names.clear();
    ASSERT_TRUE(parse_json_bounded(R"([{"a": 1}])", options).has_value());
    EXPECT_TRUE(names.empty());
}

} // namespace
} // namespace kelvor::json_reader

namespace kelvor::json_error {
namespace {

// The reader's byte count names the character after the last one it took; lines and columns count
// characters, so a Chinese character is one column however many bytes it takes.
TEST(JsonErrorPosition, CountsLinesAndCharactersUpToTheByteTheReaderStoppedAt) {
    struct Case {
        std::string_view text;
        std::size_t byte;
        std::size_t line;
        std::size_t column;
        bool at_end;
    };
    const Case cases[] = {
        {"{}", 0, 1, 1, false},          // no count: the start
        {"{}", 1, 1, 1, false},          // stopped at the first byte
        {"{\"键\": x}", 9, 1, 7, false}, // "键" is three bytes and one column
        {"{\n  \"a\": tru\n}", 13, 2, 11, false},
        {"[1,", 4, 1, 4, true},            // ended before the reader was done
        {"\xEF\xBB\xBF[", 4, 1, 2, false}, // a byte-order mark is one character
    };
    for (const auto& c : cases) {
        const Position position = position_of_byte(c.text, c.byte);
        EXPECT_EQ(position.line, c.line) << c.text;
        EXPECT_EQ(position.column, c.column) << c.text;
        EXPECT_EQ(position.at_end, c.at_end) << c.text;
    }
}

} // namespace
} // namespace kelvor::json_error
