/*
 * Pins the exact text the command line writes for amounts, counts, masked keys, names and tables,
 * and checks how its options are parsed. Most tests walk a table of inputs and expected texts,
 * streaming the input into the failure message so that a failing row names itself. JSON inputs are
 * parsed inside the tests, so each row shows the shape being read, with its null, empty or wrongly
 * typed fields. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cli/format.hpp"
#include "cli/options.hpp"
#include "relay/api_keys.hpp"
#include "relay/figures.hpp"

namespace kelvor::cli {
namespace {

using namespace std::string_literals;

// Both formats get the same double. The 999.999 row shows that rounding comes before grouping: two
// decimals carry it to 1000.00, which then needs its separator. The sign goes before the currency
// prefix, and a count keeps its decimals instead of being cut to two.
TEST(CliFormat, DollarsAndCountsRoundFromTheExactValue) {
    const struct {
        double value;
        std::string usd;
        std::string count;
    } cases[] = {
        {12.5, "US$12.50", "12.5"},
        {0, "US$0.00", "0"},
        {1234567.891, "US$1,234,567.89", "1,234,567.891"},
        {0.125, "US$0.13", "0.125"}, // an exact tie rounds away from zero
        {1.005, "US$1.00", "1.005"}, // really 1.00499…, so it rounds down
        {999.999, "US$1,000.00", "999.999"},
        {-3.5, "-US$3.50", "-3.5"},
        {12345, "US$12,345.00", "12,345"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format::usd(c.value), c.usd) << c.value;
        EXPECT_EQ(format::count(c.value), c.count) << c.value;
    }
}

// A long key keeps its first five and last four characters around a fixed run of eight bullets.
// The 11-character key shows none of its characters, since nine of eleven would give nearly all of
// it away.
TEST(CliFormat, MaskKeyShowsAtMostNineCharacters) {
    EXPECT_EQ(relay::mask_key(""), "••••••••••••");
    EXPECT_EQ(relay::mask_key("sk-12345678"), "••••••••"); // 11 characters
    const std::string forty = "sk-abcdefghijklmnopqrstuvwxyz0123456789AB";
    // Confirms the sample's length before it is used: 41 characters, so 32 hide behind eight
    // bullets and the run does not tell how long the key is.
    ASSERT_EQ(forty.size(), 41u);
    EXPECT_EQ(relay::mask_key(forty), "sk-ab••••••••89AB");
}

TEST(CliFormat, KeyStringsAreMaskedAtEveryDepth) {
    const Json answer = Json::parse(R"({"items":[{"id":1,"key":"sk-0123456789abcdef","name":"a"},
                                              {"id":2,"api_key":"sk-fedcba9876543210","nested":{"key":"sk-zzzzzzzzzzzz9999"}}],
                                     "total":2,"key":7})");
    const Json masked = format::mask_key_strings(answer);
    // Searching the serialised text finds a key left at any depth or under any field name, beyond
    // the one masked field compared below.
    const std::string text = masked.dump();
    for (const char* secret : {"sk-0123456789abcdef", "sk-fedcba9876543210", "sk-zzzzzzzzzzzz9999"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
    EXPECT_EQ(masked["items"][0]["key"], "sk-01••••••••cdef");
    EXPECT_EQ(masked["items"][0]["name"], "a");
    EXPECT_EQ(masked["key"], 7); // only strings are key strings
    EXPECT_EQ(masked["total"], 2);
}

// The figures are the back end's (relay::overview_figures); the command line writes them out.
TEST(CliFormat, OverviewFiguresAreWrittenAsTheBackEndReadsThem) {
    // Each figure falls back through several fields. In the second row a null balance gives way to
    // quota, and a total of 0 beside three data entries counts as 3. In the third, the unreadable
    // total_requests "x" is passed over for requests, 7.
    const struct {
        const char* overview;
        format::Figures figures;
    } cases[] = {
        {R"({})", {"暂无数据", "0", "暂无数据", "暂无数据"}},
        {R"({"profile":{"balance":null,"quota":12.5},"keys":{"total":0,"data":[{},{},{}]},
             "usage":{"today_cost":0.35,"request_count":1234}})",
         {"US$12.50", "3", "US$0.35", "1,234"}},
        {R"({"profile":{"balance":""},"keys":[{"id":1}],"usage":{"cost_today":"2","total_requests":"x","requests":7}})",
         {"暂无数据", "1", "US$2.00", "7"}},
        // Texts that are not decimal numbers are no figures.
        {R"({"profile":{"balance":"12.5abc","remaining_balance":"0x10"},"keys":{"total":"5"},"usage":null})",
         {"暂无数据", "5", "暂无数据", "暂无数据"}},
        {R"({"profile":{"quota":" 1234.5 "},"keys":{"items":[{"id":1},{"id":2}]},"usage":{"total_cost":"0.125"}})",
         {"US$1,234.50", "2", "US$0.13", "暂无数据"}},
    };
    for (const auto& c : cases) {
        const auto figures = format::overview_figures(Json::parse(c.overview));
        EXPECT_EQ(figures.balance, c.figures.balance) << c.overview;
        EXPECT_EQ(figures.key_count, c.figures.key_count) << c.overview;
        EXPECT_EQ(figures.today_cost, c.figures.today_cost) << c.overview;
        EXPECT_EQ(figures.requests, c.figures.requests) << c.overview;
    }
}

TEST(CliFormat, KeyCellsReadTheRelaysFields) {
    // The status column turns on "inactive": "disabled" and a missing status both read as in use
    // here. A numeric quota of 0 means unlimited, while the text "0" is written as US$0.00.
    const struct {
        const char* key;
        std::string name, group, quota, status, usage;
    } cases[] = {
        {R"({"id":7,"status":"disabled"})", "密钥 7", "未分组", "不限额", "使用中", "暂无数据"},
        {R"({"id":"8","name":"ci","status":"inactive","quota":"5","group_id":3,"used_quota":"1.5"})", "ci", "分组 3",
         "US$5.00", "已停用", "US$1.50"},
        {R"({"id":9,"name":"","quota":0,"groupId":"g","group_name":"默认","usage":{"total_cost":2}})", "密钥 9", "默认",
         "不限额", "使用中", "US$2.00"},
        {R"({"id":10,"quota":"0","groupName":"vip"})", "密钥 10", "vip", "US$0.00", "使用中", "暂无数据"},
    };
    for (const auto& c : cases) {
        const Json key = Json::parse(c.key);
        EXPECT_EQ(format::key_name(key), c.name) << c.key;
        EXPECT_EQ(format::key_group(key), c.group) << c.key;
        EXPECT_EQ(format::key_quota(key), c.quota) << c.key;
        EXPECT_EQ(format::key_status(key), c.status) << c.key;
        // Usage comes back as an optional, so a key without any usage field gets the no-data text
        // instead of a zero amount.
        const auto usage = relay::key_usage(key);
        EXPECT_EQ(usage ? format::usd(*usage) : std::string(format::no_data), c.usage) << c.key;
    }
}

TEST(CliFormat, GroupNamesFollowTheInterfacesRules) {
    using Names = format::GroupNames;
    const struct {
        const char* overview;
        Names names;
    } cases[] = {
        // Names are trimmed; an item may describe its group in "group" or "group_info"; a later item
        // with the same id renames the group.
        {R"({"groups":{"items":[{"id":7,"name":" default "},{"group":{"group_id":"g2","group_name":"vip"}},
             {"id":1,"group_info":{"name":"nested"}},{"id":7,"name":"renamed"}]}})",
         Names{{"7", "renamed"}, {"g2", "vip"}, {"1", "nested"}}},
        // Without a usable name an item counts only when it carries a group id: then "分组 {id}".
        {R"({"groups":[{"id":3,"name":"  "},{"group_id":4,"name":5},{"id":6},{"name":"no id"}]})",
         Names{{"4", "分组 4"}}},
        // "rates" stands in when "groups" is null or missing, never when it is present.
        {R"({"groups":null,"rates":[{"group_id":2,"group_name":"from rates"}]})", Names{{"2", "from rates"}}},
        {R"({"groups":[],"rates":[{"group_id":2,"group_name":"from rates"}]})", Names{}},
        {R"({"profile":{}})", Names{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format::group_names(Json::parse(c.overview)), c.names) << c.overview;
    }
    // A key's own group name wins over the list, and the list wins over the bare id. In the last
    // check an empty group_id settles the matter: groupId is not consulted, although 7 is in the
    // list.
    const Names names{{"7", "default"}};
    EXPECT_EQ(format::key_group(Json::parse(R"({"group_id":7})"), names), "default");
    EXPECT_EQ(format::key_group(Json::parse(R"({"group_id":8})"), names), "分组 8");
    EXPECT_EQ(format::key_group(Json::parse(R"({"group_id":7,"group_name":"own"})"), names), "own");
    EXPECT_EQ(format::key_group(Json::parse(R"({"group_id":"","groupId":7})"), names), "未分组");
}

// The name falls from username to the part of the email before the at sign, then to a fixed text.
// "@b.c" has nothing before the sign, so it takes the last step.
TEST(CliFormat, AccountNameFallsBackLikeTheSidebar) {
    EXPECT_EQ(format::account_name(Json::parse(R"({"username":"amy","email":"a@b.c"})")), "amy");
    EXPECT_EQ(format::account_name(Json::parse(R"({"username":"","email":"bob@b.c"})")), "bob");
    EXPECT_EQ(format::account_name(Json::parse(R"({"email":"@b.c"})")), "KELVOR 用户");
    EXPECT_EQ(format::account_detail(Json::parse(R"({"username":"amy"})")), "已安全登录");
}

TEST(CliFormat, TablesAlignWideCharactersAndNeutraliseControlCharacters) {
    const std::string aligned =
        format::table({"名称", "ID"}, {{"Codex 命令行", "codex"}, {"Pi", "pi"}, {"evil\x1b[2J\r\nname\n", "x"}}, true);
    // Chinese characters take two columns. The widest first cell is the cleaned "evil" one at 13,
    // so the second column starts after 13 + 2 = 15 columns; "Codex 命令行" is 12 wide and gets three
    // spaces.
    EXPECT_EQ(aligned, "名称           ID\n"
                       "Codex 命令行   codex\n"
                       "Pi             pi\n"
                       "evil\xEF\xBF\xBD[2J name  x\n"); // a line break folds into a space
    // Without alignment tabs separate the cells, so a tab inside a cell must be replaced, and a
    // short row is filled with an empty cell. The expected literal is split after \xBD because the
    // digit 2 would otherwise be read as part of the hex escape.
    EXPECT_EQ(format::table({"a", "b"}, {{"1\t2", "3"}, {"4"}}, false), "1\xEF\xBF\xBD"
                                                                        "2\t3\n4\t\n");
    EXPECT_EQ(format::display_width("Claude 桌面版"), 13u);
    EXPECT_EQ(format::printable("a\xffz\xe2\x80\xae"), "a\xEF\xBF\xBDz\xEF\xBF\xBD"); // bad UTF-8, RTL override
}

TEST(CliOptions, ParsesValuesSwitchesAndRefusesWhatItDoesNotKnow) {
    const OptionSpec specs[] = {{"name", true}, {"yes", false}};
    // The value is split off at the first equals sign, giving "x=y". After "--" everything is
    // positional, even text that looks like an option.
    const std::vector<std::string> good{"a", "--name=x=y", "--yes", "--", "--not-an-option", "-"};
    const auto parsed = parse_options(good, specs);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->positionals, (std::vector<std::string>{"a", "--not-an-option", "-"}));
    EXPECT_EQ(parsed->value("name"), "x=y");
    EXPECT_TRUE(parsed->has("yes"));

    // A repeated option is refused instead of letting the last value win, and a switch refuses a
    // value instead of ignoring it.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } bad[] = {
        {{"--nope"}, "未知选项：--nope"},
        {{"-x"}, "未知选项：-x"},
        {{"--name"}, "选项 --name 需要一个值"},
        {{"--yes=1"}, "选项 --yes 不接受值"},
        {{"--name", "a", "--name", "b"}, "选项 --name 只能给出一次"},
    };
    for (const auto& c : bad) {
        const auto result = parse_options(c.args, specs);
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error().message, c.message);
    }
}

} // namespace
} // namespace kelvor::cli
