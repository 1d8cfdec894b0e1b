/*
 * Pins the exact text that to_file_text and number_text produce. The format tests build a Json
 * value by parsing or assignment, convert it and compare the whole string, so a change in member
 * order, indent or escaping fails. A conversion can fail, so the success cases assert the result
 * before they dereference it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/json_output.hpp"

namespace kelvor::json_output {
namespace {

TEST(JsonFileFormat, SortsMembersAtEveryLevelAndIndentsByTwo) {
    // Keys are out of order at three levels. By bytes é (C3 A9) comes after b (62), and the empty
    // object and array stay on one line.
    Json value = Json::parse(R"({"z":1,"env":{"b":"2","a":[{"y":true,"x":null}],"é":"中"},"A":{},"m":[]})");
    const auto text = to_file_text(value);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\n"
                     "  \"A\": {},\n"
                     "  \"env\": {\n"
                     "    \"a\": [\n"
                     "      {\n"
                     "        \"x\": null,\n"
                     "        \"y\": true\n"
                     "      }\n"
                     "    ],\n"
                     "    \"b\": \"2\",\n"
                     "    \"é\": \"中\"\n"
                     "  },\n"
                     "  \"m\": [],\n"
                     "  \"z\": 1\n"
                     "}");
}

TEST(JsonFileFormat, UsesStandardEscapesAndRawUtf8) {
    Json value = Json::object();
    value["s"] = std::string("q\"b\\n\n\t\x01/中");
    const auto text = to_file_text(value);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\n  \"s\": \"q\\\"b\\\\n\\n\\t\\u0001/中\"\n}");
}

TEST(JsonFileFormat, ByteOrderPutsUpperCaseBeforeLowerCaseAndAsciiBeforeCjk) {
    Json value = Json::object();
    // Members go in against the expected order, which follows the first bytes: $ is 24, B is 42, b
    // is 62 and 中 starts with E4.
    value["中"] = 1;
    value["b"] = 2;
    value["B"] = 3;
    value["$schema"] = 4;
    const auto text = to_file_text(value);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\n  \"$schema\": 4,\n  \"B\": 3,\n  \"b\": 2,\n  \"中\": 1\n}");
}

TEST(JsonFileFormat, TextThatIsNotUtf8IsAnErrorNotAFile) {
    Json value = Json::object();
    // FF occurs nowhere in UTF-8. Storing it is accepted; the error is expected only when the text
    // is made.
    value["bad"] = std::string("\xFF");
    EXPECT_FALSE(to_file_text(value));
}

TEST(NumberText, IntegersAsDigitsFractionsInShortestForm) {
    struct Case {
        Json number;
        std::string text;
    };
    // The third value is 2^64-1, too large for a signed integer and not exact as a double. 12.0
    // loses its fraction, and values that are not numbers, even the string "12", give empty text.
    const Case cases[] = {
        {Json(12), "12"},
        {Json(-7), "-7"},
        {Json(18446744073709551615ull), "18446744073709551615"},
        {Json::parse("12.0"), "12"},
        {Json::parse("0.1"), "0.1"},
        {Json::parse("2.5"), "2.5"},
        {Json::parse("-0.000001"), "-1e-06"},
        {Json("12"), ""},
        {Json(nullptr), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number_text(c.number), c.text) << c.number.dump();
    }
    // Whatever the form, it reads back to the same double.
    const double tricky = 0.30000000000000004;
    // Shortening this to 0.3 would read back as a different double.
    EXPECT_EQ(std::stod(number_text(Json(tricky))), tricky);
}

} // namespace
} // namespace kelvor::json_output
