// `kelvor call` with argument text that is not JSON: the message says where, in the product's words,
// and nothing runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli.hpp"

namespace kelvor::cli {
namespace {

// Feeds `kelvor call` JSON arguments it must turn down and pins the exit status and the exact
// message. Broken text goes through run() twice, once as an argument and once on standard input
// behind `-`, with a stub command that records whether it was reached. The second test sends text
// that parses but carries an id that is not a whole number.
struct BrokenArgument {
    std::string text;
    std::string message;
};

TEST(CliCall, BrokenArgumentTextIsPlacedByLineAndColumn) {
    // The end of the text counts as one past its last character, so `{` ends at column 2. In the
    // third case two spaces, nine characters of `"api_key"`, a colon and a space put the bad value
    // at column 14.
    const BrokenArgument cases[] = {
        {"{", "参数不是有效的 JSON：文本在第 1 行第 2 列意外结束\n"},
        {"", "参数不是有效的 JSON：文本在第 1 行第 1 列意外结束\n"},
        {"{\"model\": \"m\",\n  \"api_key\": sk-SECRET}", "参数不是有效的 JSON：第 2 行第 14 列处的内容无效\n"},
        // Columns count characters, not bytes.
        {"{\"名称\": \"值\" x}", "参数不是有效的 JSON：第 1 行第 12 列处的内容无效\n"},
        {"{\"a\": 1}\n\n}", "参数不是有效的 JSON：第 3 行第 1 列处的内容无效\n"},
        {"{\"quota\": 1e400}", "参数不是有效的 JSON：其中的数字超出可表示的范围\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        bool ran = false;
        for (bool from_input : {false, true}) {
            std::istringstream in(from_input ? c.text : "");
            std::ostringstream out;
            std::ostringstream err;
            const std::vector<std::string> args = {"call", "configure_tool", from_input ? "-" : c.text};
            const int status = run(args, Io{in, out, err}, [&](std::string_view, Json) -> Result<Json> {
                ran = true;
                return Json();
            });
            EXPECT_EQ(status, exit_usage);
            EXPECT_EQ(err.str(), c.message);
            EXPECT_EQ(out.str(), "");
        }
        EXPECT_FALSE(ran);
    }
}

TEST(CliCall, AnIdWrittenWithAFractionIsRefusedBeforeTheCommandRuns) {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    bool ran = false;
    // The number is too fine for a double, which would round it to 9007199254740991, so the
    // fraction has to be noticed before any such rounding.
    const int status = run({"call", "delete_api_key", R"({"id": 9007199254740990.7})"}, Io{in, out, err},
                           [&](std::string_view, Json) -> Result<Json> {
                               ran = true;
                               return Json();
                           });
    EXPECT_EQ(status, exit_failure);
    EXPECT_EQ(err.str(), "命令 delete_api_key 的参数 id 无效：应为不超过 18446744073709551615 的非负整数\n");
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace kelvor::cli
