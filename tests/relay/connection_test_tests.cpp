/*
 * Runs test_tool_connection against a simulated gateway on loopback and compares both its result
 * and the requests the simulator recorded. The fixture starts a new simulator for each test, run
 * shortens the shipped timeouts, and failure_of reduces a result to its message so that tables can
 * compare plain strings. Keys are issued and routes overridden before the call, because the
 * simulator answers from that state. The cases fix an order of checks: tool and key first, then
 * the HTTP status, then the body.
 */
#include <gtest/gtest.h>

#include "relay/connection_test.hpp"
#include "relay_fixture.hpp"

namespace kelvor::relay {
namespace {

using testing::CannedResponse;
using Clock = std::chrono::steady_clock;

// Holds just a simulator, since test_tool_connection takes an origin and options and needs neither
// a client nor a session token.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { sim = relay_sim::RelaySim::start(); }

    // Starts from the shipped options, so header behaviour stays as delivered and just the
    // timeouts change. A caller passes a longer total when it must tell an early return from a
    // timeout.
    Result<Json> run(std::string_view tool, std::string_view key,
                     std::chrono::milliseconds total = std::chrono::milliseconds(1500)) {
        auto options = connection_test_options();
        options.connect_timeout = std::chrono::milliseconds(1000);
        options.total_timeout = total;
        return test_tool_connection(tool, key, sim->origin(), options);
    }

    // The "(success)" text equals no expected message, so an unexpected success fails the
    // comparison without reading an error that is not there.
    std::string failure_of(std::string_view tool, std::string_view key) {
        const auto result = run(tool, key);
        return result.has_value() ? "(success)" : result.error().message;
    }

    std::unique_ptr<relay_sim::RelaySim> sim;
};

TEST_F(ConnectionTest, AnIssuedKeyListsItsModelsWithTheGatewayHeadersOnly) {
    const std::string key = sim->issue_api_key();
    // The key is padded on both sides, while the Authorization check below expects it bare:
    // trimming has to happen before the header is built.
    const auto result = run("claude-desktop", " \n" + key + "\t ");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // Comparing the dumped text also fixes the order of the members and of the models, which are
    // not sorted by name.
    EXPECT_EQ(
        result->dump(),
        R"({"message":"KELVOR 连接与密钥验证成功","models":["claude-sonnet-4-5","claude-opus-4-1","claude-haiku-4-5"]})");

    const auto requests = sim->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v1/models");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + key);
    EXPECT_EQ(requests[0].header("x-openai-actor-authorization"), "zanthorix");
    EXPECT_FALSE(requests[0].has_header("user-agent"));
    EXPECT_FALSE(requests[0].has_header("accept"));
}

TEST_F(ConnectionTest, ToolAndKeyAreCheckedBeforeAnyTraffic) {
    const std::string good = sim->issue_api_key();
    struct Case {
        const char* tool;
        std::string key;
        const char* message;
    };
    // The first three rows pair a good key with a refused tool name; the capitalised one shows
    // that case matters. The others pair an accepted tool with a bad key. The padded key has 11
    // bytes but 7 after trimming, so the minimum of eight applies to the trimmed key. A line break
    // or escape byte in the middle survives trimming and must be refused by itself.
    const Case cases[] = {
        {"openclaw", good, "不支持的工具"},
        {"Codex", good, "不支持的工具"},
        {"", good, "不支持的工具"},
        {"codex", "1234567", "API Key 格式无效"},
        {"codex", "  1234567\r\n", "API Key 格式无效"},
        {"codex", std::string(8193, 'k'), "API Key 格式无效"},
        {"codex", "", "API Key 格式无效"},
        {"codex", "sk-abcdef\r\nX-Injected: 1", "API Key 格式无效"},
        {"codex", "sk-abc\x1b[2Jdef", "API Key 格式无效"},
    };
    for (const auto& c : cases) {
        // Shows the key's size, as the keys include one of 8193 characters and some with control
        // bytes.
        EXPECT_EQ(failure_of(c.tool, c.key), c.message) << c.tool << " / " << c.key.size() << " bytes";
    }
    EXPECT_EQ(sim->total_requests(), 0u);

    // Exactly eight bytes pass the check and reach the gateway, which does not know this key.
    EXPECT_EQ(failure_of("pi", " 12345678 "), "网关认证或模型查询失败（HTTP 401）");
    ASSERT_EQ(sim->requests().size(), 1u);
    EXPECT_EQ(sim->requests()[0].header("authorization"), "Bearer 12345678");
}

TEST_F(ConnectionTest, GatewayAnswersBecomeTheirOwnMessages) {
    const std::string key = sim->issue_api_key();
    struct Case {
        CannedResponse response;
        const char* message;
    };
    // A status such as 401 or 302 decides the message before the body matters. With status 200, a
    // body that cannot be parsed or never completes is invalid data, JSON without an array under
    // "data" lacks the list, and an array without a string id, such as 7, "m", {"name":"x"},
    // {"id":5}, means no models.
    const Case cases[] = {
        {CannedResponse::json(401, {{"error", {{"message", "invalid"}}}}), "网关认证或模型查询失败（HTTP 401）"},
        {CannedResponse::redirect(302, sim->origin() + "/v1/other"), "网关认证或模型查询失败（HTTP 302）"},
        {CannedResponse::json(200, {{"data", Json::array()}}), "此 Key 没有可用模型，请检查密钥分组"},
        {CannedResponse::json(200, {{"data", {7, "m", {{"name", "x"}}, {{"id", 5}}}}}),
         "此 Key 没有可用模型，请检查密钥分组"},
        {CannedResponse::json(200, Json::array({{{"id", "m"}}})), "网关响应缺少模型列表"},
        {CannedResponse::json(200, {{"data", {{"id", "m"}}}}), "网关响应缺少模型列表"},
        {CannedResponse::json(200, {{"models", Json::array()}}), "网关响应缺少模型列表"},
        {CannedResponse::html(200), "网关返回无效模型数据"},
        {CannedResponse::empty(200), "网关返回无效模型数据"},
        {CannedResponse::hang_in_body(200), "网关返回无效模型数据"},
    };
    for (const auto& c : cases) {
        sim->override_route("GET", "/v1/models", c.response);
        EXPECT_EQ(failure_of("codex", key), c.message);
    }
    // Shows that the redirect row's target was not requested.
    EXPECT_EQ(sim->count("/v1/other"), 0u);
}

TEST_F(ConnectionTest, OnlyStringIdsOfObjectsAreTakenInOrder) {
    // Of the five entries, the number id and the bare string drop out. The empty id and the
    // repeated one stay, so the list is neither filtered for empty names nor deduplicated. The
    // override answers without checking the key, which was not issued.
    sim->override_route(
        "GET", "/v1/models",
        CannedResponse::json(
            200, {{"data", {{{"id", "b-model"}}, {{"id", 5}}, "a-model", {{"id", ""}}, {{"id", "b-model"}}}}}));
    const auto result = run("grok", "sk-anything-long");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ((*result)["models"], Json({"b-model", "", "b-model"}));
}

TEST_F(ConnectionTest, AWrongKeyIsRejectedByTheSimulatedGateway) {
    // With one valid key in existence, the 401 concerns the key sent and not an empty simulator.
    sim->issue_api_key();
    EXPECT_EQ(failure_of("codex", "sk-not-issued-by-the-relay"), "网关认证或模型查询失败（HTTP 401）");
}

TEST_F(ConnectionTest, AFailedStatusIsReportedWithoutWaitingForItsBody) {
    sim->override_route("GET", "/v1/models", CannedResponse::hang_in_body(401));
    const auto started = Clock::now();
    // Waiting for the body would last until the 20-second total, so finishing within 10 seconds
    // proves that the status alone ended the call.
    const auto result = run("codex", "sk-anything-long", std::chrono::seconds(20));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "网关认证或模型查询失败（HTTP 401）");
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
}

TEST_F(ConnectionTest, NoAnswerHidesTheClientsDescription) {
    // The timeout here and the refused connection below must give the same sentence. Exact
    // equality makes any appended transport detail fail the test.
    sim->override_route("GET", "/v1/models", CannedResponse::hang());
    const auto started = Clock::now();
    EXPECT_EQ(failure_of("codex", "sk-anything-long"), "无法连接 KELVOR，请检查网络");
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));

    // Built by hand because run is tied to the simulator's origin.
    auto options = connection_test_options();
    options.connect_timeout = std::chrono::milliseconds(1000);
    const auto closed = test_tool_connection("codex", "sk-anything-long", testing::closed_origin(), options);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().message, "无法连接 KELVOR，请检查网络");
}

// Checks the timeouts here because run replaces both of them in the tests above.
TEST(ConnectionTestOptions, TheTestClientHasNoUserAgentAndTheProductTimeouts) {
    const auto options = connection_test_options();
    EXPECT_FALSE(options.user_agent.has_value());
    EXPECT_EQ(options.connect_timeout, std::chrono::seconds(10));
    EXPECT_EQ(options.total_timeout, std::chrono::seconds(30));
}

} // namespace
} // namespace kelvor::relay
