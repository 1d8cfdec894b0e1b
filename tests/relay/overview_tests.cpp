/*
 * Checks that get_overview gathers six GET answers into one JSON object, and that add_today_cost
 * totals the platforms' costs. The fixture supplies the simulator, client and token; a test
 * replaces single routes before the call and then looks at both the object and the number of
 * requests. The calls go out in a fixed order, profile and keys first, and a failure of either
 * ends the command with its error. The other four members get a substitute when their call fails.
 * The cost sum is also tested alone, on parsed text without a simulator.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "relay/overview.hpp"
#include "relay_fixture.hpp"

namespace kelvor::relay {
namespace {

using testing::CannedResponse;
using testing::RelayFixture;

using Overview = RelayFixture;

// Entry i is the target of the request sent in place i, so the order matters as much as the text.
// The slash in the time zone has to arrive encoded as %2F.
const char* const overview_targets[] = {
    "/api/v1/user/profile",
    "/api/v1/keys?page=1&page_size=100&sort_by=created_at&sort_order=desc&timezone=Asia%2FShanghai",
    "/api/v1/groups/available?timezone=Asia%2FShanghai",
    "/api/v1/groups/rates",
    "/api/v1/usage/dashboard/stats?timezone=Asia%2FShanghai",
    "/api/v1/subscriptions/summary",
};

TEST_F(Overview, GathersSixAnswersInOrderAndAddsTodaysCost) {
    const auto overview = get_overview(*client, token);
    ASSERT_TRUE(overview.has_value()) << overview.error().message;

    std::vector<std::string> members;
    // Iteration yields the members in the order they were added; sorted by name, "groups" would
    // come first.
    for (const auto& [name, value] : overview->items()) {
        members.push_back(name);
    }
    EXPECT_EQ(members, (std::vector<std::string>{"profile", "keys", "groups", "rates", "usage", "subscriptions"}));
    EXPECT_EQ((*overview)["profile"]["balance"], 128.5);
    EXPECT_EQ((*overview)["keys"]["items"].size(), 2u);
    EXPECT_FALSE((*overview)["groups"].empty());
    EXPECT_EQ((*overview)["subscriptions"]["active_count"], 1);

    const Json& usage = (*overview)["usage"];
    // Adds up the costs of the same answer, so the test does not depend on the simulator's
    // figures. The comparison tolerates the last-digit rounding of floating-point sums.
    double sum = 0;
    for (const auto& platform : usage["by_platform"]) {
        sum += platform["today_actual_cost"].get<double>();
    }
    EXPECT_DOUBLE_EQ(usage["today_cost"].get<double>(), sum);

    const auto requests = sim->requests();
    // Must stop the test on a mismatch, because the loop indexes overview_targets, which has six
    // entries.
    ASSERT_EQ(requests.size(), 6u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].target, overview_targets[i]);
        EXPECT_EQ(requests[i].header("authorization"), "Bearer " + token);
    }
}

// Three kinds of failure, a timeout, an error status and an HTML page, are spread over three
// members. The substitute belongs to the member: an empty array for rates, null for usage and an
// empty object for subscriptions.
TEST_F(Overview, SecondaryFailuresGiveTheirSubstitutes) {
    sim->override_route("GET", "/api/v1/groups/rates", CannedResponse::hang());
    sim->override_route("GET", "/api/v1/usage/dashboard/stats", CannedResponse::json(500, {{"message", "忙"}}));
    sim->override_route("GET", "/api/v1/subscriptions/summary", CannedResponse::html(404));
    const auto overview = get_overview(*client, token);
    ASSERT_TRUE(overview.has_value()) << overview.error().message;
    EXPECT_EQ((*overview)["rates"], Json::array());
    EXPECT_TRUE((*overview)["usage"].is_null());
    EXPECT_EQ((*overview)["subscriptions"], Json::object());
    // The neighbours keep their own answers.
    EXPECT_EQ((*overview)["groups"].size(), 4u);
    EXPECT_EQ((*overview)["profile"]["email"], "demo@kelvor.test");

    // Without this, rates would still hang and the check below that it is not empty would fail.
    sim->clear_overrides();
    sim->override_route("GET", "/api/v1/groups/available", CannedResponse::not_json(200));
    const auto again = get_overview(*client, token);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)["groups"], Json::array());
    EXPECT_FALSE((*again)["rates"].empty());
}

// The request count shows where the command stopped: 1 when the profile call is refused, 2 when
// the profile succeeds and the keys call fails.
TEST_F(Overview, ARequiredCallFailingEndsTheCommandAtOnce) {
    sim->expire_access_token(token);
    const auto expired = get_overview(*client, token);
    ASSERT_FALSE(expired.has_value());
    EXPECT_EQ(expired.error().message, "访问令牌无效或已过期（HTTP 401）");
    EXPECT_EQ(sim->total_requests(), 1u);

    // Restarts the count and replaces the expired token, so that this time the profile call passes
    // and the keys call is the one to fail.
    sim->clear_requests();
    token = sim->issue_tokens().access_token;
    sim->override_route("GET", "/api/v1/keys", CannedResponse::empty(200));
    const auto keys_failed = get_overview(*client, token);
    ASSERT_FALSE(keys_failed.has_value());
    EXPECT_EQ(keys_failed.error().message, "KELVOR 返回了无法解析的数据");
    EXPECT_EQ(sim->total_requests(), 2u);
}

TEST(TodayCost, SumsTheNumericCostsOfByPlatform) {
    struct Case {
        const char* usage;
        const char* expected;
    };
    // In the first row 1 + 2.5 gives 3.5, and the string "3" is skipped. An empty array still sets
    // the total, overwriting 9 with 0.0 in its old position. Two costs of 1e308 overflow to
    // infinity, which is written as null. Where by_platform is missing or not an array, or the
    // value is not an object, nothing changes, and an existing 9 stays.
    const Case cases[] = {
        {R"({"by_platform":[{"today_actual_cost":1},{"today_actual_cost":2.5},{"today_actual_cost":"3"}]})",
         R"({"by_platform":[{"today_actual_cost":1},{"today_actual_cost":2.5},{"today_actual_cost":"3"}],"today_cost":3.5})"},
        {R"({"today_cost":9,"by_platform":[]})", R"({"today_cost":0.0,"by_platform":[]})"},
        {R"({"by_platform":[5,{"x":1},{"today_actual_cost":null}]})",
         R"({"by_platform":[5,{"x":1},{"today_actual_cost":null}],"today_cost":0.0})"},
        {R"({"by_platform":[{"today_actual_cost":1e308},{"today_actual_cost":1e308}]})",
         R"({"by_platform":[{"today_actual_cost":1e+308},{"today_actual_cost":1e+308}],"today_cost":null})"},
        {R"({"today_cost":9})", R"({"today_cost":9})"},
        {R"({"by_platform":{"a":{"today_actual_cost":1}}})", R"({"by_platform":{"a":{"today_actual_cost":1}}})"},
        {R"([{"by_platform":[]}])", R"([{"by_platform":[]}])"},
        {"null", "null"},
    };
    for (const auto& c : cases) {
        // Parsed anew for each row because add_today_cost edits its argument in place. Comparing
        // text checks member order and number format as well, which is why 1e308 is expected as
        // 1e+308.
        Json usage = Json::parse(c.usage);
        add_today_cost(usage);
        EXPECT_EQ(usage.dump(), c.expected) << c.usage;
    }
}

} // namespace
} // namespace kelvor::relay
