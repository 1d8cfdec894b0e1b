/*
 * Checks how figures are read from loosely typed relay JSON, first for single values and then for
 * the overview and key usage, where a member that holds no figure gives way to the next candidate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "core/json.hpp"
#include "relay/figures.hpp"

namespace kelvor::relay {
namespace {

// Blanks around a text are ignored, but the rest must be a number as a whole, so " 3 \n" is 3 and
// "12.5abc" is nothing. "1e999" is too large for a double and gives nothing rather than infinity.
TEST(RelayFigures, AFigureIsANumberOrADecimalTextAndNothingElse) {
    const struct {
        Json value;
        std::optional<double> figure;
    } cases[] = {
        {12.5, 12.5},
        {-3, -3.0},
        {Json(0u), 0.0},
        {"12.5", 12.5},
        {" 3 \n", 3.0},
        {"+2", 2.0},
        {"-1e3", -1000.0},
        {".5", 0.5},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"12.5abc", std::nullopt},
        {"0x10", std::nullopt},
        {"+-1", std::nullopt},
        {"Infinity", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1e999", std::nullopt},
        {nullptr, std::nullopt},
        {true, std::nullopt},
        {Json::array(), std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(figure_number(c.value), c.figure) << c.value.dump();
    }
}

// In the second case the null balance gives way to the quota of 12.5, and a total of 0 to the
// three entries under "data". In the third, "x" is no figure, so the requests come from the next
// member, 7.
TEST(RelayFigures, TheOverviewsFiguresComeFromTheFirstMemberThatHoldsOne) {
    const struct {
        const char* overview;
        std::optional<double> balance;
        // Not optional, unlike the others: with no key data the count is 0.
        double keys;
        std::optional<double> today, requests;
    } cases[] = {
        {R"({})", std::nullopt, 0, std::nullopt, std::nullopt},
        {R"({"profile":{"balance":null,"quota":12.5},"keys":{"total":0,"data":[{},{},{}]},
             "usage":{"today_cost":0.35,"request_count":1234}})",
         12.5, 3, 0.35, 1234},
        {R"({"profile":{"balance":""},"keys":[{"id":1}],"usage":{"cost_today":"2","total_requests":"x","requests":7}})",
         std::nullopt, 1, 2, 7},
        // The key count reads the key list as every other reader of key lists does.
        {R"({"keys":{"keys":[{"id":1},{"id":2}]}})", std::nullopt, 2, std::nullopt, std::nullopt},
        {R"({"keys":{"total":"5","items":[]},"usage":[1]})", std::nullopt, 5, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto figures = overview_figures(Json::parse(c.overview));
        EXPECT_EQ(figures.balance, c.balance) << c.overview;
        EXPECT_EQ(figures.key_count, c.keys) << c.overview;
        EXPECT_EQ(figures.today_cost, c.today) << c.overview;
        EXPECT_EQ(figures.requests, c.requests) << c.overview;
    }
}

// A text such as "n/a" does not block the search, so total_cost supplies 2. A "usage" that is not
// an object is skipped in favour of "statistics".
TEST(RelayFigures, AKeysUsageIsItsOwnFigureBeforeThoseOfItsUsageObjects) {
    EXPECT_EQ(key_usage(Json::parse(R"({"used_quota":"1.5","usage":{"used":9}})")), 1.5);
    EXPECT_EQ(key_usage(Json::parse(R"({"used_quota":"n/a","usage":{"total_cost":2}})")), 2.0);
    EXPECT_EQ(key_usage(Json::parse(R"({"usage":"x","statistics":{"consumed":4}})")), 4.0);
    EXPECT_EQ(key_usage(Json::parse(R"({"id":1})")), std::nullopt);
}

} // namespace
} // namespace kelvor::relay
