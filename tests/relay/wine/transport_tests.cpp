// The relay client's transport rules, checked with this system's HTTP client against the relay
// simulator in another process. The Windows build runs these under Wine.
#include <gtest/gtest.h>

#include <chrono>

#include "relay/connection_test.hpp"
#include "relay/relay_request.hpp"
#include "remote_sim.hpp"

namespace kelvor::relay {
namespace {

using Clock = std::chrono::steady_clock;

// Every test gets its own client, but the simulator is one process shared by all of them, so its
// overrides and recorded requests are cleared on both sides of a test.
class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        sim = testing::RemoteSim::connect();
        // Skipping here returns from SetUp and keeps the test body from running, so the bodies can
        // use sim and client without checking them.
        if (!sim) {
            GTEST_SKIP() << "KELVOR_TEST_RELAY_ORIGIN names no relay simulator";
        }
        // Clears what an earlier run may have left behind if it ended before its TearDown.
        sim->reset();
        auto options = kelvor_client_options();
        options.connect_timeout = std::chrono::milliseconds(2000);
        // Short enough that the hanging cases end soon. The time limits asserted in the tests
        // below are chosen against these 2 s.
        options.total_timeout = std::chrono::milliseconds(2000);
        auto created = KelvorClient::create(sim->origin(), options);
        ASSERT_TRUE(created.has_value()) << created.error().message;
        client = std::move(*created);
        token = sim->access_token();
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, where sim is still null.
        if (sim) {
            sim->reset();
        }
    }

    std::unique_ptr<testing::RemoteSim> sim;
    std::unique_ptr<KelvorClient> client;
    std::string token;
};

// If the body has a "data" member, that member is the result, even when it is null; otherwise the
// whole body is. For failures, a "message" that is not text leads to the general wording: in the
// case with 3, the nested error's "x" is not used either. An unreadable answer with a success
// status carries no status in its error.
TEST_F(Transport, AnswersAreUnwrappedAndFailuresWorded) {
    struct Case {
        Json answer;
        const char* result;  // compact JSON of the result, or nullptr for a failure
        const char* message; // the failure's message
        int status;          // the failure's status, 0 for none
    };
    const Case cases[] = {
        {{{"kind", "json"}, {"status", 200}, {"body", {{"code", 0}, {"data", {{"z", 1}, {"a", 2}}}}}},
         R"({"z":1,"a":2})",
         "",
         0},
        {{{"kind", "json"}, {"status", 200}, {"body", {{"data", nullptr}}}}, "null", "", 0},
        {{{"kind", "json"}, {"status", 200}, {"body", {{"ok", true}}}}, R"({"ok":true})", "", 0},
        {{{"kind", "empty"}, {"status", 204}}, nullptr, "KELVOR 返回了无法解析的数据", 0},
        {{{"kind", "not_json"}, {"status", 200}}, nullptr, "KELVOR 返回了无法解析的数据", 0},
        {{{"kind", "json"}, {"status", 401}, {"body", {{"message", "过期"}}}}, nullptr, "过期（HTTP 401）", 401},
        {{{"kind", "json"}, {"status", 500}, {"body", {{"error", {{"message", "坏了"}}}}}},
         nullptr,
         "坏了（HTTP 500）",
         500},
        {{{"kind", "json"}, {"status", 400}, {"body", {{"message", 3}, {"error", {{"message", "x"}}}}}},
         nullptr,
         "请求失败（HTTP 400）",
         400},
        {{{"kind", "html"}, {"status", 404}}, nullptr, "请求失败（HTTP 404）", 404},
        {{{"kind", "redirect"}, {"status", 302}, {"location", "/api/v1/auth/me"}},
         nullptr,
         "请求失败（HTTP 302）",
         302},
        {{{"kind", "hang_in_body"}, {"status", 200}}, nullptr, "KELVOR 返回了无法解析的数据", 0},
    };
    for (const auto& c : cases) {
        // Each case sets the same route again, so the latest answer has to replace the one before
        // it.
        sim->override_route("GET", "/api/v1/probe", c.answer);
        const auto result = relay_get(*client, "probe", token);
        if (c.result != nullptr) {
            ASSERT_TRUE(result.has_value()) << c.answer.dump() << ": " << result.error().message;
            // The dumped text shows that member order survives: "z" stays ahead of "a".
            EXPECT_EQ(result->dump(), c.result);
        } else {
            ASSERT_FALSE(result.has_value()) << c.answer.dump();
            EXPECT_EQ(result.error().message, c.message);
            EXPECT_EQ(result.error().status.value_or(0), c.status) << c.message;
        }
    }
    // The redirect was not followed.
    for (const auto& request : sim->requests()) {
        // Nothing else in this test asks for this path, and the records are kept through the loop,
        // so one check at the end is enough.
        EXPECT_NE(request["path"], "/api/v1/auth/me");
    }
}

// The first part uses the plain HTTP client, where the limit can be set per request. The second
// goes through relay_get, which applies the account limit itself.
TEST_F(Transport, BodiesAreCutOffAtTheirLimitAsTheyArrive) {
    // Exactly at the limit a body is whole; one byte more and it is one that could not be read.
    auto http = platform::make_http_client(platform::HttpClientOptions{});
    ASSERT_TRUE(http.has_value());
    for (const std::size_t size : {std::size_t{1000}, std::size_t{1001}}) {
        sim->override_route("GET", "/api/v1/sized",
                            {{"kind", "text"}, {"status", 200}, {"body", std::string(size, ' ')}});
        platform::HttpRequest request;
        request.method = "GET";
        request.url = sim->origin() + "/api/v1/sized";
        request.max_body_bytes = 1000;
        const auto response = (*http)->send(request);
        ASSERT_TRUE(response.has_value()) << response.error().message;
        // Going over the limit is not a transport error: the call succeeds with its status,
        // body_complete is false, and at most 1000 bytes are kept.
        EXPECT_EQ(response->body_complete, size == 1000) << size;
        EXPECT_LE(response->body.size(), 1000u);
    }

    // Answers past the account limit, and answers nested past the reader's limit, whatever their status.
    std::string large = "[";
    // Adds two bytes a round until the text is past the limit. The closing "0]" then makes it
    // valid JSON, so its size is the one reason it can be refused.
    while (large.size() <= account_answer_limit) {
        large += "0,";
    }
    large += "0]";
    // Balanced brackets, again valid JSON, so the nesting depth is what makes the reader give up.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const struct {
        Json answer;
        const char* message;
    } cases[] = {
        {{{"kind", "text"}, {"status", 200}, {"body", large}}, "KELVOR 返回了无法解析的数据"},
        {{{"kind", "text"}, {"status", 401}, {"body", large}}, "请求失败（HTTP 401）"},
        {{{"kind", "text"}, {"status", 200}, {"body", deep}}, "KELVOR 返回了无法解析的数据"},
        {{{"kind", "text"}, {"status", 401}, {"body", deep}}, "请求失败（HTTP 401）"},
        {{{"kind", "endless"}, {"status", 200}}, "KELVOR 返回了无法解析的数据"},
        {{{"kind", "endless"}, {"status", 500}}, "请求失败（HTTP 500）"},
    };
    for (const auto& c : cases) {
        sim->override_route("GET", "/api/v1/probe", c.answer);
        const auto started = Clock::now();
        const auto result = relay_get(*client, "probe", token);
        ASSERT_FALSE(result.has_value()) << c.message;
        // For an error status the unreadable body costs just the relay's own message; the status
        // is still reported.
        EXPECT_EQ(result.error().message, c.message);
        // Stopped at the limit, not by the total timeout of 2 s.
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1500)) << c.answer.dump().substr(0, 60);
    }
}

TEST_F(Transport, SendsItsHeadersAndNoAuthorizationForAnEmptyToken) {
    // The leading slashes are dropped before the path is joined to the API base, so the relay sees
    // /api/v1/keys/1.
    ASSERT_TRUE(relay_put(*client, "//keys/1", token, Json{{"name", "改名"}}).has_value());
    // This refresh is expected to fail. It is made for its recorded headers, which must not
    // include an authorization with an empty token.
    ASSERT_FALSE(relay_post(*client, "auth/refresh", "", Json{{"refresh_token", "x"}}).has_value());
    const Json requests = sim->requests();
    // The simulator does not record control calls such as the token request in SetUp, so these two
    // are the calls above, in order.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "PUT");
    EXPECT_EQ(requests[0]["target"], "/api/v1/keys/1");
    EXPECT_EQ(requests[0]["body"], R"({"name":"改名"})");
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer " + token);
    EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(requests[0]["headers"]["user-agent"], "KELVOR-Toolbox/0.1.0");
    EXPECT_FALSE(requests[1]["headers"].contains("authorization"));
}

// The server accepts the request but sends no answer, so the 2 s total timeout ends the call. It
// is worded as a connection failure and has no status. The 10 s bound leaves room for a slow
// machine.
TEST_F(Transport, AHangingServerIsAbandonedAtTheTotalTimeout) {
    sim->override_route("GET", "/api/v1/auth/me", {{"kind", "hang"}});
    const auto started = Clock::now();
    const auto result = relay_get(*client, "auth/me", token);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("无法连接 KELVOR：")) << result.error().message;
    EXPECT_FALSE(result.error().status.has_value());
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
}

TEST_F(Transport, TheConnectionTestUsesItsOwnHeaders) {
    const std::string key = sim->api_key();
    auto options = connection_test_options();
    // Long enough that the stalled answer at the end can be told apart from a timeout.
    options.total_timeout = std::chrono::seconds(5);
    // The blank and the line break around the key must be trimmed, as the authorization header
    // checked below holds the bare key.
    const auto result = test_tool_connection("codex", " " + key + "\n", sim->origin(), options);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ((*result)["message"], "KELVOR 连接与密钥验证成功");
    EXPECT_FALSE((*result)["models"].empty());
    const Json headers = sim->requests().at(0)["headers"];
    EXPECT_EQ(headers["authorization"], "Bearer " + key);
    EXPECT_EQ(headers["x-openai-actor-authorization"], "zanthorix");
    // The relay client sends both of these headers, so their absence shows that the connection
    // test does not share its header set.
    EXPECT_FALSE(headers.contains("user-agent"));
    EXPECT_FALSE(headers.contains("accept"));

    const auto wrong = test_tool_connection("codex", "sk-never-issued", sim->origin(), options);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message, "网关认证或模型查询失败（HTTP 401）");

    // A failed status is reported without waiting for a body that never ends.
    sim->override_route("GET", "/v1/models", {{"kind", "hang_in_body"}, {"status", 401}});
    const auto started = Clock::now();
    const auto stalled = test_tool_connection("codex", key, sim->origin(), options);
    ASSERT_FALSE(stalled.has_value());
    EXPECT_EQ(stalled.error().message, "网关认证或模型查询失败（HTTP 401）");
    // Under the 5 s total timeout, so passing means the 401 was reported as soon as the status
    // arrived.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));
}

// Needs no simulator, hence no fixture. Creating the client does not connect, so it succeeds, and
// the failure appears with the first call, with no status because no answer came.
TEST(TransportOffline, NoListenerIsAConnectionFailure) {
    auto client = KelvorClient::create("http://127.0.0.1:9", kelvor_client_options());
    ASSERT_TRUE(client.has_value());
    const auto result = relay_get(**client, "auth/me", "t");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("无法连接 KELVOR：")) << result.error().message;
    EXPECT_FALSE(result.error().status.has_value());
}

} // namespace
} // namespace kelvor::relay
