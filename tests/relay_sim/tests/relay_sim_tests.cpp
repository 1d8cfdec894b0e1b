/*
 * Drives a running simulator over real HTTP on loopback and checks that its routes behave as
 * clients and scripts rely on: the authorize page and code exchange, token expiry and refresh, the
 * control routes, and the separation of the two accounts. Each test gets its own simulator and
 * client from the fixture, so tokens, overrides and recorded traffic never carry over between
 * tests. Most calls go through post(), which checks the status and hands back the parsed body for
 * the next step to draw its token, key or code from.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <regex>

#include "relay_sim/relay_sim.hpp"

namespace kelvor::relay_sim {
namespace {

// The S256 challenge of a verifier: base64url of its SHA-256, without padding.
std::string challenge_of(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    // EVP_EncodeBlock writes four characters per started group of three bytes plus a closing NUL,
    // so the buffer needs one extra. For the 32 bytes of SHA-256 that is 4 * 11 + 1 = 45; the
    // returned 44 leaves the NUL out.
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(length));
    out.resize(static_cast<std::size_t>(written));
    // Standard base64 uses "+" and "/", which base64url replaces with "-" and "_".
    for (auto& c : out) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    // 32 bytes leave one "=" at the end, so 44 characters become 43.
    while (!out.empty() && out.back() == '=') {
        out.pop_back();
    }
    return out;
}

class RelaySimTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The system picks the port, so it is known only once the simulator is listening; the
        // client has to come second.
        sim = RelaySim::start();
        http = std::make_unique<httplib::Client>("127.0.0.1", sim->port());
    }

    // A missing answer or a wrong status marks the test as failed but does not stop it: the caller
    // gets null when nothing came back.
    Json post(const std::string& path, const Json& body, int expected_status = 200) {
        const auto res = http->Post(path, body.dump(), "application/json");
        EXPECT_TRUE(res) << path;
        if (!res) {
            return nullptr;
        }
        EXPECT_EQ(res->status, expected_status) << path << ": " << res->body;
        // With exceptions off, a body that is not JSON gives a discarded value instead of
        // throwing.
        return Json::parse(res->body, nullptr, false);
    }

    // Builds a complete, valid token request; tests spoil one field of it to see that field
    // refused.
    Json exchange(const std::string& code, const std::string& verifier) {
        return Json{{"grant_type", "authorization_code"},
                    {"code", code},
                    {"code_verifier", verifier},
                    {"client_id", "plexuna-desktop"},
                    {"redirect_uri", "plexuna://oauth/callback"}};
    }

    // Members are destroyed in reverse order, so the client goes away before the simulator it is
    // connected to.
    std::unique_ptr<RelaySim> sim;
    std::unique_ptr<httplib::Client> http;
};

// Only the challenge derived from this goes to the authorize page; the verifier itself first
// appears in the token request.
const std::string verifier = "dBjftJeZ4CVP-mJ92K27uhbUJU1p1r_wW1gFWFOEjXk";

TEST_F(RelaySimTest, AuthorizePageLeadsToACodeThatOnlyItsVerifierRedeems) {
    const std::string query =
        "client_id=plexuna-desktop&redirect_uri=plexuna%3A%2F%2Foauth%2Fcallback&response_type=code"
        "&scope=account&state=st-1&code_challenge=" +
        challenge_of(verifier) + "&code_challenge_method=S256";
    const auto page = http->Get("/oauth/authorize?" + query);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    std::smatch approve;
    // The page is HTML, so the "&" between code and state must appear as "&amp;" in the link. The
    // group captures the 43 base64url characters of the code.
    ASSERT_TRUE(std::regex_search(
        page->body, approve,
        std::regex(R"(href="plexuna://oauth/callback\?code=([A-Za-z0-9_-]{43})&amp;state=st-1">授权<)")))
        << page->body;
    EXPECT_NE(page->body.find(R"(href="plexuna://oauth/callback?error=access_denied&amp;state=st-1">拒绝<)"),
              std::string::npos);
    const std::string code = approve[1];

    // One extra character changes the hash, so it no longer matches the challenge the code is
    // bound to.
    auto wrong = post("/api/v1/auth/desktop/token", exchange(code, verifier + "x"), 400);
    EXPECT_TRUE(wrong["error"]["message"].is_string());
    // A code is single use: the failed attempt spent it.
    post("/api/v1/auth/desktop/token", exchange(code, verifier), 400);

    // The code from the page is spent, so further attempts take theirs directly from the
    // simulator.
    const std::string fresh =
        sim->issue_authorization_code(challenge_of(verifier), "plexuna-desktop", "plexuna://oauth/callback");
    auto bad_client = exchange(fresh, verifier);
    bad_client["client_id"] = "other";
    post("/api/v1/auth/desktop/token", bad_client, 400);
    // Another new code, so that the success below does not depend on what the refused client did
    // to the previous one.
    const std::string fresh2 =
        sim->issue_authorization_code(challenge_of(verifier), "plexuna-desktop", "plexuna://oauth/callback");
    const Json tokens = post("/api/v1/auth/desktop/token", exchange(fresh2, verifier));
    ASSERT_TRUE(tokens["data"]["access_token"].is_string());
    EXPECT_EQ(tokens["data"]["user"]["email"], "demo@kelvor.test");

    httplib::Headers bearer{{"Authorization", "Bearer " + tokens["data"]["access_token"].get<std::string>()}};
    EXPECT_EQ(http->Get("/api/v1/auth/me", bearer)->status, 200);
}

TEST_F(RelaySimTest, AuthorizePageRefusesAWrongClientOrMethod) {
    for (const std::string& query : {
             "client_id=x&redirect_uri=plexuna%3A%2F%2Foauth%2Fcallback&response_type=code&state=s&code_challenge=" +
                 challenge_of(verifier) + "&code_challenge_method=S256",
             "client_id=plexuna-desktop&redirect_uri=plexuna%3A%2F%2Foauth%2Fcallback&response_type=code&state=s"
             "&code_challenge=" +
                 challenge_of(verifier) + "&code_challenge_method=plain",
         }) {
        // The client does not follow redirects by default, so a refusal sent as a redirect to the
        // callback would show a 3xx status here and fail the check.
        const auto page = http->Get("/oauth/authorize?" + query);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 400) << query;
    }
}

TEST_F(RelaySimTest, TokensExpireAndRefreshRotates) {
    // Control routes answer the tokens at the top level, while the account API wraps its answers
    // in "data".
    const Json issued = post("/__sim/tokens", Json::object());
    const std::string access = issued["access_token"];
    httplib::Headers bearer{{"Authorization", "Bearer " + access}};
    EXPECT_EQ(http->Get("/api/v1/auth/me", bearer)->status, 200);
    post("/__sim/expire-access-token", {{"access_token", access}});
    EXPECT_EQ(http->Get("/api/v1/auth/me", bearer)->status, 401);

    // Expiring the access token leaves its refresh token usable.
    const Json refreshed = post("/api/v1/auth/refresh", {{"refresh_token", issued["refresh_token"]}});
    const std::string renewed = refreshed["data"]["access_token"];
    EXPECT_EQ(http->Get("/api/v1/auth/me", {{"Authorization", "Bearer " + renewed}})->status, 200);
    // The refresh above replaced this token, so using it a second time is refused.
    post("/api/v1/auth/refresh", {{"refresh_token", issued["refresh_token"]}}, 401);
}

TEST_F(RelaySimTest, ControlSurfaceSwitchesRoutesAndReportsTraffic) {
    // "times" is 1, so the first request below gets the canned 404 page and the second reaches the
    // normal route again.
    post("/__sim/override",
         {{"method", "GET"}, {"path", "/api/v1/groups/rates"}, {"kind", "html"}, {"status", 404}, {"times", 1}});
    const std::string access = post("/__sim/tokens", Json::object())["access_token"];
    httplib::Headers bearer{{"Authorization", "Bearer " + access}};
    const auto first = http->Get("/api/v1/groups/rates", bearer);
    EXPECT_EQ(first->status, 404);
    EXPECT_NE(first->body.find("<html>"), std::string::npos);
    EXPECT_EQ(http->Get("/api/v1/groups/rates", bearer)->status, 200);

    const auto requests = http->Get("/__sim/requests?path=/api/v1/groups/rates");
    const Json list = Json::parse(requests->body);
    // Both requests are listed: one answered by an override is recorded like any other.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["headers"]["authorization"], "Bearer " + access);

    const std::string key = post("/__sim/api-keys", {{"name", "e2e"}})["key"];
    const auto models =
        http->Get("/v1/models", {{"Authorization", "Bearer " + key}, {"x-openai-actor-authorization", "zanthorix"}});
    EXPECT_EQ(models->status, 200);
    // The key alone is not enough: without the extra header the gateway answers 403 to the same
    // key it just accepted.
    EXPECT_EQ(http->Get("/v1/models", {{"Authorization", "Bearer " + key}})->status, 403);

    post("/__sim/clear-requests", Json::object());
    // Still zero although two control requests were made since, because control requests are not
    // recorded.
    EXPECT_EQ(Json::parse(http->Get("/__sim/requests")->body).size(), 0u);
    post("/__sim/override", {{"path", "/x"}, {"kind", "bogus"}}, 400);
}

// The large-figures account is a second account, not a switch of the first: its session sees only its
// own keys and figures, and the demo account's answers stay as they were.
TEST_F(RelaySimTest, LargeFiguresAccountKeepsItsOwnKeysAndFigures) {
    // Fetches a path as the given session and unwraps "data"; null when there was no answer.
    auto get = [&](const std::string& token, const std::string& path) {
        const auto res = http->Get(path, {{"Authorization", "Bearer " + token}});
        EXPECT_TRUE(res) << path;
        return res ? Json::parse(res->body, nullptr, false)["data"] : Json();
    };
    const std::string large = post("/__sim/tokens", {{"account", "large"}})["access_token"];
    const std::string demo = post("/__sim/tokens", Json::object())["access_token"];

    EXPECT_EQ(get(large, "/api/v1/user/profile")["balance"], 9999999.99);
    EXPECT_EQ(get(demo, "/api/v1/user/profile")["balance"], 128.5);
    const Json stats = get(large, "/api/v1/usage/dashboard/stats");
    EXPECT_EQ(stats["total_requests"], 999999999);
    EXPECT_EQ(stats["by_platform"][0]["today_actual_cost"], 9999999.99);

    // Both accounts have fewer than 100 keys, so one page holds them all and the sizes below are
    // totals.
    const Json large_keys = get(large, "/api/v1/keys?page=1&page_size=100")["items"];
    const Json demo_keys = get(demo, "/api/v1/keys?page=1&page_size=100")["items"];
    ASSERT_EQ(large_keys.size(), 2u);
    EXPECT_EQ(large_keys[0]["quota"], 9999999.99);
    EXPECT_EQ(demo_keys.size(), 2u);
    // Two rather than four: the snapshot does not add the keys of the large account.
    EXPECT_EQ(sim->keys_snapshot().size(), 2u);

    // Neither account reaches the other's keys, while the gateway accepts both accounts' keys.
    const std::string large_id = std::to_string(large_keys[0]["id"].get<std::uint64_t>());
    // The answer is 404, the same as for a key that does not exist, instead of one that confirms
    // the id.
    EXPECT_EQ(http->Delete("/api/v1/keys/" + large_id, {{"Authorization", "Bearer " + demo}})->status, 404);
    const auto usage = http->Post("/api/v1/usage/dashboard/api-keys-usage", {{"Authorization", "Bearer " + large}},
                                  Json{{"api_key_ids", {large_keys[0]["id"]}}}.dump(), "application/json");
    // The request lists ids as numbers, while the answer's "stats" object is keyed by the id as
    // text.
    EXPECT_EQ(Json::parse(usage->body)["data"]["stats"][large_id]["total_actual_cost"], 9999999.99);
    const auto models = http->Get("/v1/models", {{"Authorization", "Bearer " + large_keys[0]["key"].get<std::string>()},
                                                 {"x-openai-actor-authorization", "zanthorix"}});
    EXPECT_EQ(models->status, 200);
    post("/__sim/tokens", {{"account", "nobody"}}, 400);
}

} // namespace
} // namespace kelvor::relay_sim
