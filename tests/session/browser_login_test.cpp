/*
 * Checks a browser sign-in from opening the authorize page to handing over the callback's code.
 * One NativeAuthState holds at most one pending sign-in: start_browser_login fills it and returns
 * a state string, and cancelling or a callback carrying that string empties it. Callback outcomes
 * come back as events collected by the fixture's sink, while start and cancel return theirs
 * directly. Tests therefore start first, build the deep link from the returned state, then compare
 * the collected payloads. Time comes from a manual clock, so expiry is tested without waiting.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/fake/memory_credential_store.hpp"
#include "platform/fake/recording_url_opener.hpp"
#include "relay/kelvor_client.hpp"
#include "session/browser_login.hpp"
#include "session/session_test_support.hpp"
#include "session/url.hpp"

// The browser sign-in up to the code exchange. Nothing here reaches a relay: the client points at a
// closed loopback port, so a callback that does get to the exchange reports a connection failure.
namespace kelvor::session {
namespace {

using namespace std::chrono_literals;
using testing_support::failure_payload;
using testing_support::ManualClock;
using testing_support::message_of;
using testing_support::RecordingEventSink;

constexpr const char* origin = "http://127.0.0.1:9";
// 43 characters is the accepted length; the malformed cases below are built by varying this
// string.
const std::string valid_code(43, 'C');

class BrowserLogin : public testing::Test {
protected:
    // Returns the state of the new sign-in, which a callback must echo. On failure it records the
    // error and returns an empty string, so the test carries on without dereferencing a missing
    // value. Calling it also asserts that no other sign-in was pending.
    std::string start() {
        auto started = start_browser_login(auth, opener, origin);
        EXPECT_TRUE(started.has_value()) << started.error().message;
        return started ? (*started)["state"].get<std::string>() : std::string();
    }

    void callback(const std::string& query) {
        handle_oauth_callback(*client, store, auth, events, "plexuna://oauth/callback?" + query);
    }

    // Returns everything emitted so far without draining the sink, so counts in a test are
    // cumulative.
    std::vector<Json> payloads() const {
        std::vector<Json> out;
        for (const auto& event : events.events()) {
            EXPECT_EQ(event.name, "oauth://completed");
            out.push_back(event.payload);
        }
        return out;
    }

    ManualClock clock;
    // Built from the clock above, so the clock has to stay declared before it: members are
    // initialised in declaration order.
    NativeAuthState auth{clock.function()};
    platform::fake::RecordingUrlOpener opener;
    platform::fake::MemoryCredentialStore store;
    RecordingEventSink events;
    std::unique_ptr<relay::KelvorClient> client = relay::KelvorClient::create(origin).value();
};

TEST_F(BrowserLogin, OnlyOneSignInAtATimeUntilCancelled) {
    const std::string state = start();
    EXPECT_EQ(state.size(), 43u);
    EXPECT_EQ(message_of(start_browser_login(auth, opener, origin)), "已有浏览器登录正在进行");

    // Running out of time does not free the slot; only cancelling (or a callback) does.
    clock.now += 3600s;
    EXPECT_EQ(message_of(start_browser_login(auth, opener, origin)), "已有浏览器登录正在进行");
    // The two refused attempts did not open a second page.
    EXPECT_EQ(opener.opened().size(), 1u);

    // Cancelling is idempotent: the second call finds nothing pending and still succeeds with
    // null.
    EXPECT_EQ(cancel_browser_login(auth).value(), Json(nullptr));
    EXPECT_EQ(cancel_browser_login(auth).value(), Json(nullptr));
    EXPECT_NE(start(), state);
    // Cancelling is reported only through its return value; no completion event follows.
    EXPECT_TRUE(events.events().empty());
}

TEST_F(BrowserLogin, OpensTheAuthorizePageWithTheSevenParametersInOrder) {
    const std::string state = start();
    ASSERT_EQ(opener.opened().size(), 1u);
    const std::string url = opener.opened().front();
    const std::string prefix = std::string(origin) + "/oauth/authorize?";
    ASSERT_TRUE(url.starts_with(prefix)) << url;
    // Checked on the raw text because the parser below decodes the values, so an unescaped "://"
    // would look the same afterwards.
    EXPECT_NE(url.find("&redirect_uri=plexuna%3A%2F%2Foauth%2Fcallback&"), std::string::npos) << url;

    const auto pairs = parse_form_urlencoded(std::string_view(url).substr(prefix.size()));
    const std::vector<std::string> names = {"client_id", "redirect_uri",   "response_type",        "scope",
                                            "state",     "code_challenge", "code_challenge_method"};
    // Must stop the test on a mismatch, since the loop and the checks below index pairs directly.
    ASSERT_EQ(pairs.size(), names.size()) << url;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(pairs[i].first, names[i]);
    }
    EXPECT_EQ(pairs[0].second, "plexuna-desktop");
    EXPECT_EQ(pairs[1].second, "plexuna://oauth/callback");
    EXPECT_EQ(pairs[2].second, "code");
    EXPECT_EQ(pairs[3].second, "account");
    EXPECT_EQ(pairs[4].second, state);
    // An S256 challenge is a 32-byte SHA-256 digest in base64url without padding, which gives 43
    // characters.
    EXPECT_EQ(pairs[5].second.size(), 43u);
    EXPECT_NE(pairs[5].second, state);
    EXPECT_EQ(pairs[6].second, "S256");
}

TEST_F(BrowserLogin, FailedStartsLeaveNothingPending) {
    // Empty, without a scheme, with a space in the host, and with a port above 65535. Getting the
    // same message each time, not the "already in progress" one, shows that a failed start leaves
    // the slot free.
    for (const char* bad_origin : {"", "relay.example", "http://bad host", "http://127.0.0.1:99999"}) {
        EXPECT_EQ(message_of(start_browser_login(auth, opener, bad_origin)), "授权地址配置无效") << bad_origin;
    }
    opener.fail_with("no handler for https");
    // The opener's own reason is appended to the message. The start() below then succeeds, so this
    // failure also gave the slot back.
    EXPECT_EQ(message_of(start_browser_login(auth, opener, origin)), "无法打开系统浏览器：no handler for https");
    opener.fail_with(std::nullopt);
    start();
    EXPECT_EQ(opener.opened().size(), 1u);
}

TEST_F(BrowserLogin, CallbacksWithoutOneStateAreRefusedAndKeepThePendingSignIn) {
    const std::string state = start();
    for (const auto& query :
         std::vector<std::string>{"code=" + valid_code, "state=" + state + "&state=" + state, "", "State=" + state}) {
        callback(query);
    }
    // Unknown states are not ours: silence.
    callback("state=someone-else&code=" + valid_code);
    // A link with no query at all is refused like an empty one. With the four queries in the loop
    // that makes five refusals; the unknown state adds none.
    handle_oauth_callback(*client, store, auth, events, "plexuna://oauth/callback");

    const auto refused = failure_payload("登录回调 state 无效，已拒绝本次登录");
    EXPECT_EQ(payloads(), (std::vector<Json>{refused, refused, refused, refused, refused}));

    // The sign-in is still pending and answers its own callback.
    callback("error=access_denied&state=" + state);
    // Five refusals plus this answer. The refusals did not use up the pending sign-in, otherwise
    // this callback would have been silent.
    ASSERT_EQ(payloads().size(), 6u);
    EXPECT_EQ(payloads().back(), failure_payload("浏览器登录未完成：access_denied"));

    // It is consumed: a replay is silent, and a new sign-in may start.
    callback("error=access_denied&state=" + state);
    EXPECT_EQ(payloads().size(), 6u);
    start();
}

// The error a page put in the deep link is shown to the user: it arrives as one clean line.
TEST_F(BrowserLogin, TheCallbacksErrorTextIsShownCleaned) {
    callback("state=" + start() + "&error=%1B%5D0%3Bt%07%1B%5B2Jdenied%0D%0Aby+%E2%80%AEpolicy%C2%9B");
    // ESC, BEL, the right-to-left override and the C1 control U+009B each become one U+FFFD, while
    // CR LF together become a single space. Printable remains of the escape sequences, such as
    // "]0;t" and "[2J", are kept.
    EXPECT_EQ(payloads(),
              (std::vector<Json>{failure_payload("浏览器登录未完成：\xEF\xBF\xBD]0;t\xEF\xBF\xBD\xEF\xBF\xBD"
                                                 "[2Jdenied by \xEF\xBF\xBDpolicy\xEF\xBF\xBD")}));
}

// The limit is exclusive: at 599 s the callback is still processed and its error text shown, at
// 600 s the sign-in counts as expired even though the code is well formed.
TEST_F(BrowserLogin, ExpiresAtExactlySixHundredSeconds) {
    std::string state = start();
    clock.now += 599s;
    callback("state=" + state + "&error=late+but+in+time");
    state = start();
    clock.now += 600s;
    callback("state=" + state + "&code=" + valid_code);
    EXPECT_EQ(payloads(), (std::vector<Json>{failure_payload("浏览器登录未完成：late but in time"),
                                             failure_payload("浏览器登录已过期，请重新发起")}));
    start(); // the expired sign-in was removed
    EXPECT_EQ(store.writes(), 0);
}

TEST_F(BrowserLogin, MalformedCodesAreRefusedAndConsumeTheSignIn) {
    // In the cases that add one character to 42, the decoded code has the right length of 43, so
    // it is the character that gets refused. The others cover a missing code, one too short, one
    // too long, and a valid code given twice.
    const std::vector<std::string> bad_codes = {
        "",
        "code=" + std::string(42, 'C'),
        "code=" + std::string(44, 'C'),
        "code=" + std::string(42, 'C') + "%3D", // "="
        "code=" + std::string(42, 'C') + "+",   // "+" reads as a space
        "code=" + std::string(42, 'C') + "%2B", // a real "+"
        "code=" + std::string(42, 'C') + ".",
        "code=" + valid_code + "&code=" + valid_code,
    };
    for (const auto& code : bad_codes) {
        // Succeeds in each round only because the previous bad code emptied the slot.
        const std::string state = start();
        callback("state=" + state + "&" + code);
        callback("state=" + state + "&code=" + valid_code); // already consumed: silent
    }
    // One failure per bad code: the replay with a valid code added no event.
    EXPECT_EQ(payloads(), std::vector<Json>(bad_codes.size(), failure_payload("登录回调授权码无效，请重新发起")));
}

TEST_F(BrowserLogin, AWellFormedCallbackGoesOnToTheExchange) {
    const std::string state = start();
    // Here the code comes before the state, elsewhere after it; the order of the parameters does
    // not matter.
    callback("code=" + valid_code + "&state=" + state);
    ASSERT_EQ(payloads().size(), 1u);
    const Json payload = payloads().front();
    EXPECT_EQ(payload["success"], false);
    // Only the prefix is compared, because the rest of the message depends on how the connection
    // failed.
    EXPECT_TRUE(payload["error"].get<std::string>().starts_with("无法连接 KELVOR：")) << payload.dump();
    // A failed exchange must not leave a session behind in the credential store.
    EXPECT_EQ(store.stored(), std::nullopt);
}

// A failure while the state was locked leaves it unusable; every path says so instead of trusting it.
TEST_F(BrowserLogin, StateThatFailedUnderTheLockIsUnusable) {
    const std::string state = start();
    // The exception reaches the caller of with_pending, but the state stays marked as unusable
    // from then on.
    EXPECT_THROW(auth.with_pending([](std::optional<PendingBrowserLogin>&) { throw std::runtime_error("broken"); }),
                 std::runtime_error);
    EXPECT_EQ(message_of(start_browser_login(auth, opener, origin)), "登录状态不可用");
    // Cancelling does not repair the state, so it cannot be used to get back to a working sign-in.
    EXPECT_EQ(message_of(cancel_browser_login(auth)), "登录状态不可用");
    callback("state=" + state + "&code=" + valid_code);
    // The callback is answered with an event rather than silence, although the pending sign-in can
    // no longer be consulted.
    EXPECT_EQ(payloads(), std::vector<Json>{failure_payload("登录状态不可用")});
}

TEST(OauthCompletedEvent, CarriesSuccessUserAndErrorInThatOrder) {
    RecordingEventSink events;
    emit_oauth_completed(events, true, Json{{"id", 7}}, std::nullopt);
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_EQ(events.events()[0].name, "oauth://completed");
    // Compares the serialised text, because the order of the keys is part of what is checked. A
    // missing error is written as null, not left out.
    EXPECT_EQ(events.events()[0].payload.dump(), R"({"success":true,"user":{"id":7},"error":null})");
}

} // namespace
} // namespace kelvor::session
