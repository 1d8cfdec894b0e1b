/*
 * Exercises relay_get, relay_post, relay_put and relay_delete from the path handed in to the
 * result handed back. A path is checked and placed under /api/v1, the request goes out with the
 * token, and the answer returns as unwrapped JSON or as an error with a message and an optional
 * status. The status is set when the relay answered outside 2xx, and absent for a refused path, a
 * failed connection or an unreadable success. The simulator's record shows what was really sent,
 * so tests clear it before reading an index or a count that earlier calls would shift.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "relay/relay_request.hpp"
#include "relay_fixture.hpp"

namespace kelvor::relay {
namespace {

using testing::CannedResponse;
using testing::RelayFixture;
using Clock = std::chrono::steady_clock;

using RelayRequest = RelayFixture;

// The query holds %2F, which must arrive unchanged: decoding it would give a plain slash, and
// encoding it again would give %252F.
TEST_F(RelayRequest, LeadingSlashesAddressTheSameUrlAndTheQueryIsSentAsWritten) {
    for (const char* path : {"auth/me", "/auth/me", "//auth/me"}) {
        // Empties the record for each path, so that entry 0 below belongs to the current round.
        sim->clear_requests();
        auto profile = relay_get(*client, path, token);
        ASSERT_TRUE(profile.has_value()) << path << ": " << profile.error().message;
        EXPECT_EQ((*profile)["email"], "demo@kelvor.test");
        ASSERT_EQ(sim->requests().size(), 1u);
        EXPECT_EQ(sim->requests()[0].target, "/api/v1/auth/me") << path;
    }
    sim->clear_requests();
    ASSERT_TRUE(relay_get(*client, "usage/dashboard/stats?timezone=Asia%2FShanghai", token).has_value());
    EXPECT_EQ(sim->requests().at(0).target, "/api/v1/usage/dashboard/stats?timezone=Asia%2FShanghai");
}

TEST_F(RelayRequest, PathsThatLeaveTheAccountApiAreRefusedWithoutTraffic) {
    // Covers a parent step in the middle, alone and inside the query, and a scheme at the start or
    // behind a slash. The query gets no exemption, so a harmless value containing two dots would
    // be refused as well.
    for (const char* path : {"keys/../x", "..", "keys?next=..%2F", "http://evil.test/x", "/a://b"}) {
        const auto result = relay_get(*client, path, token);
        ASSERT_FALSE(result.has_value()) << path;
        EXPECT_EQ(result.error().message, "请求路径不合法") << path;
        EXPECT_FALSE(result.error().status.has_value()) << path;
    }
    EXPECT_EQ(sim->total_requests(), 0u);
}

TEST_F(RelayRequest, SuccessfulAnswersAreUnwrapped) {
    struct Case {
        int status;
        const char* body;
        const char* expected; // compact JSON of the result
    };
    // An object with a "data" member is replaced by that member, even when it is null and even
    // without a "code". An object without one comes back whole, and so do arrays and plain values:
    // [{"data":1}] is not opened. Statuses 201 and 299 count as success just like 200.
    const Case cases[] = {
        {200, R"({"code":0,"message":"ok","data":{"z":1,"a":{"y":2,"b":3}}})", R"({"z":1,"a":{"y":2,"b":3}})"},
        {200, R"({"code":0,"data":null})", "null"},
        {200, R"({"data":[1,"x"]})", R"([1,"x"])"},
        {201, R"({"code":0,"message":"created"})", R"({"code":0,"message":"created"})"},
        {200, R"([{"data":1}])", R"([{"data":1}])"},
        {200, R"("text")", R"("text")"},
        {299, "42", "42"},
    };
    for (const auto& c : cases) {
        // Fills in the response directly, so that the body is sent exactly as written in the table
        // and not produced from a JSON value.
        sim->override_route(
            "GET", "/api/v1/probe",
            CannedResponse{CannedResponse::Kind::body, c.status, c.body, "application/json", std::nullopt});
        const auto result = relay_get(*client, "probe", token);
        ASSERT_TRUE(result.has_value()) << c.body << ": " << result.error().message;
        // Members keep the relay's order.
        EXPECT_EQ(result->dump(), c.expected) << c.body;
    }
}

TEST_F(RelayRequest, FailuresCarryTheRelayTextAndTheStatus) {
    struct Case {
        CannedResponse response;
        const char* message;
        std::optional<std::uint16_t> status;
    };
    // A 2xx answer that cannot be parsed, the bodiless 204 included, gives the fixed text and no
    // status. For the others the text comes from a string "message", or from error.message when
    // there is no "message". A "message" of the wrong type does not fall through: with 5 there,
    // error.message is ignored and the general text is used. An "error" that is a plain string is
    // not used either.
    const Case cases[] = {
        {CannedResponse::empty(200), "KELVOR 返回了无法解析的数据", std::nullopt},
        {CannedResponse::empty(204), "KELVOR 返回了无法解析的数据", std::nullopt},
        {CannedResponse::not_json(200), "KELVOR 返回了无法解析的数据", std::nullopt},
        {CannedResponse::html(200), "KELVOR 返回了无法解析的数据", std::nullopt},
        {CannedResponse::json(401, {{"code", 401}, {"message", "令牌已过期"}}), "令牌已过期（HTTP 401）", 401},
        {CannedResponse::json(500, {{"error", {{"message", "内部错误"}}}}), "内部错误（HTTP 500）", 500},
        {CannedResponse::json(400, {{"message", 5}, {"error", {{"message", "不应使用"}}}}), "请求失败（HTTP 400）",
         400},
        {CannedResponse::json(422, {{"error", "plain text"}}), "请求失败（HTTP 422）", 422},
        {CannedResponse::json(409, {{"message", nullptr}}), "请求失败（HTTP 409）", 409},
        {CannedResponse::html(404), "请求失败（HTTP 404）", 404},
        {CannedResponse::empty(503), "请求失败（HTTP 503）", 503},
        {CannedResponse::json(302, {{"message", "已搬家"}}), "已搬家（HTTP 302）", 302},
    };
    for (const auto& c : cases) {
        // Overrides POST, so these rows also cover a call that carries a body, while the table of
        // successes goes through GET.
        sim->override_route("POST", "/api/v1/probe", c.response);
        const auto result = relay_post(*client, "probe", token, Json::object());
        ASSERT_FALSE(result.has_value()) << c.message;
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().status, c.status) << c.message;
    }
}

TEST_F(RelayRequest, RedirectsAreReportedAndNotFollowed) {
    // The target is a real route that answers this token, so following the redirect would turn the
    // expected failure into a success.
    sim->override_route("GET", "/api/v1/probe", CannedResponse::redirect(302, sim->origin() + "/api/v1/auth/me"));
    const auto result = relay_get(*client, "probe", token);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "请求失败（HTTP 302）");
    EXPECT_EQ(result.error().status, 302);
    EXPECT_EQ(sim->count("/api/v1/auth/me"), 0u);
}

TEST_F(RelayRequest, SendsItsHeadersAndBodyAndNoAuthorizationForAnEmptyToken) {
    // The shipped client, so that its User-Agent is the one checked.
    auto shipped = KelvorClient::create(sim->origin());
    ASSERT_TRUE(shipped.has_value());
    ASSERT_TRUE(relay_put(**shipped, "keys/1", token, Json{{"name", "改名"}, {"group_id", 2}}).has_value());
    // This call is expected to fail, as "x" is no valid refresh token, but its request is recorded
    // all the same and shows what an empty token sends.
    ASSERT_FALSE(relay_post(**shipped, "auth/refresh", "", Json{{"refresh_token", "x"}}).has_value());
    ASSERT_TRUE(relay_delete(**shipped, "keys/2", token).has_value());
    ASSERT_TRUE(relay_get(**shipped, "auth/me", token).has_value());

    const auto requests = sim->requests();
    ASSERT_EQ(requests.size(), 4u);
    // A null authorization or body means that the header, or the body with its content type, must
    // be absent.
    struct Expected {
        const char* method;
        const char* path;
        const char* authorization;
        const char* body;
    };
    // Has to outlive the table below, whose rows keep pointers into this string.
    const std::string bearer = "Bearer " + token;
    const Expected expected[] = {
        {"PUT", "/api/v1/keys/1", bearer.c_str(), R"({"name":"改名","group_id":2})"},
        {"POST", "/api/v1/auth/refresh", nullptr, R"({"refresh_token":"x"})"},
        {"DELETE", "/api/v1/keys/2", bearer.c_str(), nullptr},
        {"GET", "/api/v1/auth/me", bearer.c_str(), nullptr},
    };
    // Pairs requests and expectations by position, which works because the four calls ran one
    // after another and the count was asserted first.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& r = requests[i];
        const auto& e = expected[i];
        EXPECT_EQ(r.method, e.method);
        EXPECT_EQ(r.path, e.path);
        EXPECT_EQ(r.header("accept"), "application/json") << e.path;
        EXPECT_EQ(r.header("user-agent"), "KELVOR-Toolbox/0.1.0") << e.path;
        if (e.authorization != nullptr) {
            EXPECT_EQ(r.header("authorization"), e.authorization) << e.path;
        } else {
            EXPECT_FALSE(r.has_header("authorization")) << e.path;
        }
        if (e.body != nullptr) {
            EXPECT_EQ(r.body, e.body) << e.path;
            EXPECT_EQ(r.header("content-type"), "application/json") << e.path;
        } else {
            EXPECT_EQ(r.body, "") << e.path;
            EXPECT_FALSE(r.has_header("content-type")) << e.path;
        }
    }
}

// Sent as it stands, the text after the break would reach the server as a header line of its own.
// The call is refused before anything is sent, yet it is reported with the same prefix as a failed
// connection.
TEST_F(RelayRequest, ATokenWithALineBreakCannotAddHeaders) {
    const auto result = relay_get(*client, "auth/me", token + "\r\nX-Injected: 1");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("无法连接 KELVOR：")) << result.error().message;
    EXPECT_EQ(sim->total_requests(), 0u);
}

// Sends no request, so the origin need not exist. The two bases differ: account calls go under
// /api/v1, while relay_api_base gives /v1 and takes an origin instead of a client.
TEST(RelayRequestShipped, TheManagedClientHasTheProductSettings) {
    auto client = KelvorClient::create("https://relay.example");
    ASSERT_TRUE(client.has_value());
    const auto& options = (*client)->http().options();
    EXPECT_EQ(options.user_agent, "KELVOR-Toolbox/0.1.0");
    EXPECT_EQ(options.connect_timeout, std::chrono::seconds(10));
    EXPECT_EQ(options.total_timeout, std::chrono::seconds(30));
    EXPECT_EQ(account_api_base(**client), "https://relay.example/api/v1");
    EXPECT_EQ(relay_api_base("https://relay.example"), "https://relay.example/v1");
}

// Uses the port of a stopped simulator, where a connection finds no listener. No fixture is
// needed, as the token is not examined by anyone.
TEST(RelayRequestTransport, NoAnswerIsAConnectionFailureWithoutStatus) {
    auto client = KelvorClient::create(testing::closed_origin(), testing::quick_options());
    ASSERT_TRUE(client.has_value());
    const auto result = relay_get(**client, "auth/me", "t");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("无法连接 KELVOR：")) << result.error().message;
    // The client's own description follows the colon.
    EXPECT_GT(result.error().message.size(), std::string("无法连接 KELVOR：").size());
    EXPECT_FALSE(result.error().status.has_value());
}

TEST_F(RelayRequest, AHangingServerIsAbandonedAtTheTotalTimeout) {
    sim->override_route("GET", "/api/v1/auth/me", CannedResponse::hang());
    const auto started = Clock::now();
    const auto result = relay_get(*client, "auth/me", token);
    const auto elapsed = Clock::now() - started;
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("无法连接 KELVOR：")) << result.error().message;
    EXPECT_FALSE(result.error().status.has_value());
    // The lower bound shows that the call waited for its 1500 ms total instead of failing at once,
    // with 100 ms of slack for timer precision. The upper bound lies well below the shipped 30
    // seconds, so it also shows that the short timeout was in force.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1400));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

// In both cases the status has arrived before the body stalls, so neither counts as a connection
// failure. The 200 needs its body and becomes unreadable data; the 500 keeps its status and falls
// back to the general text.
TEST_F(RelayRequest, ABodyThatStopsHalfwayCountsAsUnreadable) {
    sim->override_route("GET", "/api/v1/ok", CannedResponse::hang_in_body(200));
    sim->override_route("GET", "/api/v1/bad", CannedResponse::hang_in_body(500));
    const auto ok = relay_get(*client, "ok", token);
    ASSERT_FALSE(ok.has_value());
    EXPECT_EQ(ok.error().message, "KELVOR 返回了无法解析的数据");
    EXPECT_FALSE(ok.error().status.has_value());
    const auto bad = relay_get(*client, "bad", token);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "请求失败（HTTP 500）");
    EXPECT_EQ(bad.error().status, 500);
}

TEST_F(RelayRequest, OneClientServesManyThreadsAtOnce) {
    // The simulator's listen queue is short: a burst of first connections may need a SYN retry, which
    // takes a second, so this test keeps the shipped connect timeout.
    auto created = KelvorClient::create(sim->origin());
    ASSERT_TRUE(created.has_value());
    // Replaces the fixture's client before the first thread starts, because the threads reach it
    // by reference and without a lock.
    client = std::move(*created);
    // Guards failures, which all threads append to. They collect messages instead of asserting,
    // since a failed ASSERT inside the lambda would leave just that lambda and not the test.
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                // Alternates between two routes, so that different answers are in flight on the
                // one client and a mix-up has a chance to show.
                const auto result = relay_get(*client, i % 2 == 0 ? "auth/me" : "groups/rates", token);
                if (!result.has_value()) {
                    std::lock_guard lock(mutex);
                    failures.push_back(result.error().message);
                }
            }
        });
    }
    // Joining everything first makes it valid to read failures without the mutex, and a thread
    // object destroyed while still joinable would terminate the program.
    for (auto& thread : threads) {
        thread.join();
    }
    // The streamed text is evaluated just when the expectation fails, so front() is not reached
    // with an empty vector.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first with " << failures.front();
    // 8 threads with 25 calls each make 200, so a call that was lost or sent twice would show
    // here.
    EXPECT_EQ(sim->total_requests(), 200u);
}

} // namespace
} // namespace kelvor::relay
