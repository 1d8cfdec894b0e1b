#include <gtest/gtest.h>

#include <httplib.h>

#include <regex>

#include "commands/handlers.hpp"
#include "core/task_runtime.hpp"
#include "platform/fake/memory_credential_store.hpp"
#include "platform/fake/recording_url_opener.hpp"
#include "relay/kelvor_client.hpp"
#include "relay_sim/relay_sim.hpp"
#include "session/browser_login.hpp"
#include "session/deep_link.hpp"
#include "session/session_store.hpp"
#include "session/session_test_support.hpp"

// The browser sign-in against the relay simulator, with the test playing the browser: it loads the
// authorize page the opener was given and follows one of its links to the deep link.
namespace kelvor::session {
namespace {

using relay_sim::CannedResponse;
using testing_support::failure_payload;
using testing_support::RecordingEventSink;

std::string html_unescape(std::string text) {
    for (const auto& [entity, plain] : {std::pair{"&amp;", "&"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}}) {
        for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
            text.replace(at, std::string_view(entity).size(), plain);
        }
    }
    return text;
}

class BrowserSignIn : public testing::Test {
protected:
    // Loads the authorize page the opener was asked to show and answers the target of the link with
    // the given text ("授权" or "拒绝").
    std::string follow_link(const std::string& label) {
        const auto opened = opener.opened();
        EXPECT_FALSE(opened.empty());
        if (opened.empty()) {
            return {};
        }
        const std::string& url = opened.back();
        EXPECT_TRUE(url.starts_with(sim->origin()));
        httplib::Client browser(sim->origin());
        const auto page = browser.Get(url.substr(sim->origin().size()));
        EXPECT_TRUE(page && page->status == 200) << (page ? page->body : "no answer");
        if (!page) {
            return {};
        }
        const std::regex link("<a [^>]*href=\"([^\"]*)\"[^>]*>" + label + "</a>");
        std::smatch match;
        EXPECT_TRUE(std::regex_search(page->body, match, link)) << page->body;
        return match.empty() ? std::string() : html_unescape(match[1].str());
    }

    std::string start() {
        auto started = start_browser_login(auth, opener, sim->origin());
        EXPECT_TRUE(started.has_value()) << started.error().message;
        return started ? (*started)["state"].get<std::string>() : std::string();
    }

    std::unique_ptr<relay_sim::RelaySim> sim = relay_sim::RelaySim::start();
    std::unique_ptr<relay::KelvorClient> client = relay::KelvorClient::create(sim->origin()).value();
    NativeAuthState auth;
    platform::fake::MemoryCredentialStore store;
    platform::fake::RecordingUrlOpener opener;
    RecordingEventSink events;
};

TEST_F(BrowserSignIn, ApprovedInTheBrowserEndsSignedInWithOneEvent) {
    {
        TaskRuntime runtime;
        shell::Services services{*client, auth, store, opener, events, runtime, {}};
        const auto started = start_browser_login_command(services, shell::CommandArgs{});
        ASSERT_TRUE(started.has_value()) << started.error().message;

        const std::string callback = follow_link("授权");
        ASSERT_TRUE(callback.starts_with("plexuna://oauth/callback?")) << callback;
        // The shell hands over every URL of a notification; only the callback starts a task, and a
        // second delivery of the same URL finds nothing pending.
        route_deep_links(services, {"plexuna://other/path", callback});
        ASSERT_TRUE(events.wait_for(1));
        route_deep_links(services, {callback});
    } // the runtime finishes its queued tasks before it goes away

    const auto recorded = events.events();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].name, "oauth://completed");
    EXPECT_EQ(recorded[0].payload["success"], true);
    EXPECT_EQ(recorded[0].payload["user"]["email"], "demo@kelvor.test");
    EXPECT_EQ(recorded[0].payload["error"], nullptr);

    const auto session = load_session(store).value();
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->refresh_token);
    EXPECT_EQ(sim->count("/api/v1/auth/desktop/token"), 1u);
    const auto exchange = sim->requests_to("/api/v1/auth/desktop/token").front();
    // The simulator checks grant type, client, redirect address and the verifier against the challenge
    // of the authorize page before it issues tokens, so the stored session shows the body was right.
    EXPECT_FALSE(exchange.has_header("authorization"));
}

TEST_F(BrowserSignIn, RefusedInTheBrowserReportsTheRelaysError) {
    start();
    handle_oauth_callback(*client, store, auth, events, follow_link("拒绝"));
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_EQ(events.events()[0].payload, failure_payload("浏览器登录未完成：access_denied"));
    EXPECT_EQ(store.writes(), 0);
    EXPECT_EQ(sim->count("/api/v1/auth/desktop/token"), 0u);
}

TEST_F(BrowserSignIn, ExchangeFailuresAreReported) {
    // A code the relay never issued.
    std::string state = start();
    handle_oauth_callback(*client, store, auth, events,
                          "plexuna://oauth/callback?code=" + std::string(43, 'x') + "&state=" + state);
    // A good code whose session cannot be stored.
    start();
    store.write_failure = "keyring locked";
    handle_oauth_callback(*client, store, auth, events, follow_link("授权"));

    const auto recorded = events.events();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].payload, failure_payload("授权码无效或已使用（HTTP 400）"));
    EXPECT_EQ(recorded[1].payload, failure_payload("保存会话失败：keyring locked"));
    EXPECT_EQ(store.stored(), std::nullopt);
}

TEST_F(BrowserSignIn, ExchangeAnswersDecideSessionAndUser) {
    struct Case {
        Json data;
        std::optional<SessionSecret> session; // nothing: refused
        Json user;
        const char* refusal = "登录交换响应缺少访问令牌";
    };
    const Json user = {{"id", 1}};
    const Json profile = {{"id", 2}};
    const Case cases[] = {
        {{{"access_token", "A"}, {"refresh_token", "R"}, {"user", user}, {"profile", profile}},
         SessionSecret{"A", "R"},
         user},
        {{{"access_token", "A"}, {"profile", profile}}, SessionSecret{"A", std::nullopt}, profile},
        {{{"access_token", "A"}, {"user", nullptr}, {"profile", profile}}, SessionSecret{"A", std::nullopt}, nullptr},
        // An empty token is no session: later calls would go out without Authorization.
        {{{"access_token", ""}, {"refresh_token", "R"}, {"user", user}}, std::nullopt, nullptr},
        {{{"access_token", "A"}, {"refresh_token", 5}}, SessionSecret{"A", std::nullopt}, nullptr},
        {{{"refresh_token", "R"}, {"user", user}}, std::nullopt, nullptr},
        {{{"access_token", nullptr}}, std::nullopt, nullptr},
        {Json::array({"A"}), std::nullopt, nullptr},
        // The relay's tokens go into headers as a typed one does: no control characters.
        {{{"access_token", "A\r\nX-Injected: 1"}, {"user", user}}, std::nullopt, nullptr, "登录交换响应中的令牌无效"},
        {{{"access_token", "A"}, {"refresh_token", std::string("R\0", 2)}},
         std::nullopt,
         nullptr,
         "登录交换响应中的令牌无效"},
    };
    for (const auto& c : cases) {
        store.plant(std::nullopt);
        sim->override_route("POST", "/api/v1/auth/desktop/token",
                            CannedResponse::json(200, {{"code", 0}, {"data", c.data}}), 1);
        const std::string state = start();
        handle_oauth_callback(*client, store, auth, events,
                              "plexuna://oauth/callback?state=" + state + "&code=" + std::string(43, 'k'));
        ASSERT_FALSE(events.events().empty());
        const Json payload = events.events().back().payload;
        if (c.session) {
            EXPECT_EQ(payload, (Json{{"success", true}, {"user", c.user}, {"error", nullptr}})) << c.data.dump();
            EXPECT_EQ(load_session(store).value(), c.session) << c.data.dump();
        } else {
            EXPECT_EQ(payload, failure_payload(c.refusal)) << c.data.dump();
            EXPECT_EQ(store.stored(), std::nullopt) << c.data.dump();
        }
    }
    EXPECT_EQ(events.events().size(), std::size(cases));

    // An answer cut short holds the tokens; the message does not show them.
    CannedResponse cut;
    cut.body = R"({"code":0,"data":{"access_token":"SECRET-0123456789abcdef)";
    sim->override_route("POST", "/api/v1/auth/desktop/token", cut, 1);
    handle_oauth_callback(*client, store, auth, events,
                          "plexuna://oauth/callback?state=" + start() + "&code=" + std::string(43, 'k'));
    EXPECT_EQ(events.events().back().payload, failure_payload("KELVOR 返回了无法解析的数据"));
    EXPECT_EQ(store.stored(), std::nullopt);
}

} // namespace
} // namespace kelvor::session
