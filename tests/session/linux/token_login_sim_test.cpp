/*
 * Signs in with a token, restores and signs out against the relay simulator, with a store in
 * memory in place of a keyring. A test sets up two sides, the session in the store and the relay's
 * view of it (expired or revoked tokens, canned answers), then compares the returned answer, what
 * is left in the store and the requests the simulator recorded. The restore under test asks for
 * the profile, trades the refresh token for a new session when the access token is refused, saves
 * it and asks once more. Steps of one test share store and simulator, so their order matters: a
 * planted session, a recorded request or a failure switch carries over to the next step.
 */
#include <gtest/gtest.h>

#include "commands/handlers.hpp"
#include "core/task_runtime.hpp"
#include "platform/fake/memory_credential_store.hpp"
#include "platform/fake/recording_url_opener.hpp"
#include "relay/kelvor_client.hpp"
#include "relay_sim/relay_sim.hpp"
#include "session/early_restore.hpp"
#include "session/session_store.hpp"
#include "session/session_test_support.hpp"
#include "session/token_login.hpp"

namespace kelvor::session {
namespace {

using relay_sim::CannedResponse;
using testing_support::message_of;

// The shape of a relay answer that counts as success: code 0 with the payload under `data`. Canned
// answers need it so that the client gets as far as looking at the payload, even when that is null
// or malformed.
Json envelope(Json data) {
    return Json{{"code", 0}, {"message", "success"}, {"data", std::move(data)}};
}

class TokenSession : public testing::Test {
protected:
    // Takes the value without checking for an error, so it suits steps that leave the store empty
    // or with a readable record.
    std::optional<SessionSecret> stored() { return load_session(store).value(); }
    // Saves through save_session, so it counts in store.writes() and fails while
    // store.write_failure is set. The ASSERT ends this helper alone; the calling test goes on.
    void plant(const SessionSecret& secret) { ASSERT_TRUE(save_session(store, secret).has_value()); }

    std::unique_ptr<relay_sim::RelaySim> sim = relay_sim::RelaySim::start();
    // Built from the simulator's origin, so `sim` has to be declared first.
    std::unique_ptr<relay::KelvorClient> client = relay::KelvorClient::create(sim->origin()).value();
    platform::fake::MemoryCredentialStore store;
};

// The earlier session is planted with a refresh token so that the last check can tell replacing
// the record from changing its access token alone. A leftover refresh token would belong to
// another sign-in.
TEST_F(TokenSession, SignInTrimsAndStoresTheTokenAlone) {
    const auto previous = sim->issue_tokens();
    plant({previous.access_token, previous.refresh_token});
    const auto tokens = sim->issue_tokens();

    const auto profile = login_with_token(*client, store, " " + tokens.access_token + "\n");
    ASSERT_TRUE(profile.has_value()) << profile.error().message;
    EXPECT_TRUE(profile->is_object());
    EXPECT_TRUE(profile->contains("email")) << profile->dump();
    // The header is compared with the bare token: the blank and the line feed passed in must not
    // travel.
    EXPECT_EQ(sim->requests_to("/api/v1/auth/me").back().header("authorization"), "Bearer " + tokens.access_token);
    // The refresh token of the earlier browser sign-in is gone.
    EXPECT_EQ(stored(), (SessionSecret{tokens.access_token, std::nullopt}));
}

// The accepted range is 32 to 8192 bytes, both ends included, measured once outer white space is
// gone. Two blanks, 31 letters, a tab and a line feed make 35 bytes but count as 31, so nothing is
// sent.
TEST_F(TokenSession, LengthIsCheckedInBytesAfterTrimmingBeforeAnyTraffic) {
    plant({"existing-session-token-0123456789", std::nullopt});
    std::string cjk;
    // Each of these characters takes three bytes in UTF-8, so eleven make 33 bytes. A check that
    // counted characters would see 11 and refuse the token.
    for (int i = 0; i < 11; ++i) {
        cjk += "中";
    }
    struct Case {
        std::string token;
        bool sent;
    };
    // The three entries with control characters are 35, 41 and 41 bytes long, well inside the
    // range, so it is their content that gets them refused. The NUL is added as a counted string
    // because a literal would end at it.
    const Case cases[] = {
        {std::string(31, 'a'), false},
        {"  " + std::string(31, 'a') + "\t\n", false},
        {"\xE3\x80\x80" + std::string(31, 'a'), false}, // an ideographic space is white space too
        {std::string(32, 'a'), true},
        {std::string(8192, 'a'), true},
        {std::string(8193, 'a'), false},
        {cjk, true},
        // Line breaks and NUL cannot travel in the Authorization header.
        {std::string(20, 'a') + "\r\nX-Injected: 1", false},
        {std::string(20, 'a') + "\n" + std::string(20, 'b'), false},
        {std::string(20, 'a') + std::string(1, '\0') + std::string(20, 'b'), false},
    };
    for (const auto& c : cases) {
        // Starts the count afresh, so that total_requests() below speaks for this case alone.
        sim->clear_requests();
        const auto result = login_with_token(*client, store, c.token);
        ASSERT_FALSE(result.has_value()) << c.token.size() << " bytes"; // the simulator knows none of them
        // An error carries an HTTP status when the relay answered, which tells a token that was
        // sent and refused from one stopped beforehand.
        if (c.sent) {
            // The relay answered (the simulator's HTTP layer refuses the 8 KiB header line itself).
            EXPECT_TRUE(result.error().status.has_value()) << c.token.size() << " bytes: " << result.error().message;
        } else {
            EXPECT_EQ(result.error().message, "Token 格式无效") << c.token.size() << " bytes";
            EXPECT_EQ(sim->total_requests(), 0u) << c.token.size() << " bytes";
        }
        // Holds for both kinds of failure: a sign-in that does not succeed leaves the earlier
        // session in place.
        EXPECT_EQ(stored()->access_token, "existing-session-token-0123456789");
    }
}

TEST_F(TokenSession, SignInThatCannotBeSavedReportsTheStore) {
    // The token itself is good, so the sign-in gets past the relay and fails at the save.
    store.write_failure = "keyring locked";
    EXPECT_EQ(message_of(login_with_token(*client, store, sim->issue_tokens().access_token)),
              "保存会话失败：keyring locked");
}

TEST_F(TokenSession, RestoreWithNothingStoredSendsNothing) {
    EXPECT_EQ(restore_session(*client, store).value(), Json(nullptr));
    EXPECT_EQ(sim->total_requests(), 0u);
}

TEST_F(TokenSession, RestoreOfAValidSessionTouchesNothing) {
    const auto tokens = sim->issue_tokens();
    plant({tokens.access_token, tokens.refresh_token});
    const auto profile = restore_session(*client, store);
    ASSERT_TRUE(profile.has_value()) << profile.error().message;
    EXPECT_TRUE(profile->is_object());
    // The one write is plant's own; a restore whose token is accepted must not save the session
    // again.
    EXPECT_EQ(store.writes(), 1);
    EXPECT_EQ(sim->count("/api/v1/auth/refresh"), 0u);
}

TEST_F(TokenSession, RestoreRefreshesOnceWithoutAuthorization) {
    const auto tokens = sim->issue_tokens();
    plant({tokens.access_token, tokens.refresh_token});
    sim->expire_access_token(tokens.access_token);

    const auto profile = restore_session(*client, store);
    ASSERT_TRUE(profile.has_value()) << profile.error().message;
    EXPECT_TRUE(profile->is_object());

    const auto requests = sim->requests();
    // ASSERT rather than EXPECT, since the lines below index into the list.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/api/v1/auth/me");
    EXPECT_EQ(requests[1].path, "/api/v1/auth/refresh");
    // The simulator only renews a session for the refresh token it issued, so success shows the body.
    EXPECT_FALSE(requests[1].has_header("authorization"));
    EXPECT_EQ(requests[2].path, "/api/v1/auth/me");

    const auto renewed = stored();
    ASSERT_TRUE(renewed);
    EXPECT_EQ(requests[2].header("authorization"), "Bearer " + renewed->access_token);
    EXPECT_NE(renewed->access_token, tokens.access_token);
    EXPECT_NE(renewed->refresh_token, tokens.refresh_token); // the simulator rotates refresh tokens
}

TEST_F(TokenSession, RejectedSessionsAreForgotten) {
    // Access token rejected and nothing to refresh with.
    const auto first = sim->issue_tokens();
    plant({first.access_token, std::nullopt});
    sim->expire_access_token(first.access_token);
    // A refused session is not an error to the caller: the answer is null, the same as with nobody
    // signed in.
    EXPECT_EQ(restore_session(*client, store).value(), Json(nullptr));
    EXPECT_EQ(stored(), std::nullopt);

    // Both rejected.
    const auto second = sim->issue_tokens();
    plant({second.access_token, second.refresh_token});
    sim->expire_access_token(second.access_token);
    // Expiring the access token alone would let the refresh succeed; with both refused, the
    // session cannot be renewed and is dropped.
    sim->revoke_refresh_token(second.refresh_token);
    EXPECT_EQ(restore_session(*client, store).value(), Json(nullptr));
    EXPECT_EQ(stored(), std::nullopt);

    // Forgetting can fail too; then the session stays and the message says why.
    plant({second.access_token, std::nullopt});
    // The access token planted here was expired in the step before, so the restore goes straight
    // to forgetting the session and meets this failure.
    store.remove_failure = "denied";
    EXPECT_EQ(message_of(restore_session(*client, store)), "清除会话失败：denied");
    EXPECT_TRUE(stored());
}

TEST_F(TokenSession, OtherFailuresKeepTheSessionAndAreNotRetried) {
    const auto tokens = sim->issue_tokens();
    const SessionSecret session{tokens.access_token, tokens.refresh_token};
    plant(session);

    // The access token is still good here. A 500 says nothing about the session, so it must lead
    // neither to a refresh nor to a sign-out.
    sim->override_route("GET", "/api/v1/auth/me", CannedResponse::json(500, {{"message", "维护中"}}), 1);
    EXPECT_EQ(message_of(restore_session(*client, store)), "维护中（HTTP 500）");
    EXPECT_EQ(sim->count("/api/v1/auth/refresh"), 0u);

    // From here the profile request is refused by the simulator itself, which brings the restore
    // to the refresh and its canned 500.
    sim->expire_access_token(tokens.access_token);
    sim->override_route("POST", "/api/v1/auth/refresh", CannedResponse::json(500, {{"message", "忙"}}), 1);
    EXPECT_EQ(message_of(restore_session(*client, store)), "忙（HTTP 500）");
    EXPECT_EQ(stored(), session);

    // Relies on nothing listening on port 9 of this machine. The store is the same one, so the
    // check below shows that a lost connection does not sign the user out.
    auto unreachable = relay::KelvorClient::create("http://127.0.0.1:9").value();
    EXPECT_TRUE(message_of(restore_session(*unreachable, store)).starts_with("无法连接 KELVOR："));
    EXPECT_EQ(stored(), session);
}

TEST_F(TokenSession, RefreshAnswersAreCheckedBeforeAnythingIsSaved) {
    const auto old_tokens = sim->issue_tokens();
    struct Case {
        Json data;
        // The refresh token expected in the store afterwards. An answer that omits it, or gives it
        // as null or empty, keeps the old one; "next" replaces it.
        std::optional<std::string> refresh_kept; // nothing: the answer is refused
        const char* refusal = "刷新响应缺少访问令牌，原会话已保留";
    };
    // Really issued, because the restore asks for the profile again with the access token from the
    // canned answer, and the simulator would refuse an invented one.
    const auto fresh = sim->issue_tokens();
    const Case cases[] = {
        {Json{{"access_token", fresh.access_token}}, old_tokens.refresh_token},
        {Json{{"access_token", fresh.access_token}, {"refresh_token", ""}}, old_tokens.refresh_token},
        {Json{{"access_token", fresh.access_token}, {"refresh_token", nullptr}}, old_tokens.refresh_token},
        {Json{{"access_token", fresh.access_token}, {"refresh_token", "next"}}, "next"},
        {Json{{"access_token", ""}}, std::nullopt},
        {Json{{"access_token", 12}}, std::nullopt},
        {Json{{"token", fresh.access_token}}, std::nullopt},
        {Json("token"), std::nullopt},
        // The relay's tokens go into headers as a typed one does: no control characters.
        {Json{{"access_token", fresh.access_token + "\nX-Injected: 1"}}, std::nullopt,
         "刷新响应中的令牌无效，原会话已保留"},
        {Json{{"access_token", fresh.access_token}, {"refresh_token", "next\r\n"}}, std::nullopt,
         "刷新响应中的令牌无效，原会话已保留"},
    };
    for (const auto& c : cases) {
        const SessionSecret old_session{old_tokens.access_token, old_tokens.refresh_token};
        // Planted anew for each case, since an accepted answer has overwritten the record of the
        // round before.
        plant(old_session);
        sim->expire_access_token(old_tokens.access_token);
        sim->override_route("POST", "/api/v1/auth/refresh", CannedResponse::json(200, envelope(c.data)), 1);
        const auto result = restore_session(*client, store);
        if (c.refresh_kept) {
            ASSERT_TRUE(result.has_value()) << c.data.dump() << ": " << result.error().message;
            EXPECT_EQ(stored(), (SessionSecret{fresh.access_token, c.refresh_kept})) << c.data.dump();
        } else {
            EXPECT_EQ(message_of(result), c.refusal) << c.data.dump();
            // Both tokens are checked before the save, so a bad refresh token beside a good access
            // token changes nothing in the store.
            EXPECT_EQ(stored(), old_session) << c.data.dump();
        }
    }
}

TEST_F(TokenSession, SecretsInDamagedRecordsAndAnswersNeverReachTheMessage) {
    // A stored record cut short: restore names the fault and its place, not the token.
    store.plant(std::string(R"({"access_token":"SECRET-0123456789abcdef)"));
    const std::string damaged = message_of(restore_session(*client, store));
    EXPECT_TRUE(damaged.starts_with("本机会话格式无效：")) << damaged;
    EXPECT_EQ(damaged.find("SECRET"), std::string::npos) << damaged;
    // The record is refused while it is being read, before the relay is asked.
    EXPECT_EQ(sim->total_requests(), 0u);

    // A refresh answer cut short holds the new tokens.
    const auto old_tokens = sim->issue_tokens();
    plant({old_tokens.access_token, old_tokens.refresh_token});
    sim->expire_access_token(old_tokens.access_token);
    CannedResponse cut;
    cut.body = R"({"code":0,"data":{"access_token":"SECRET-0123456789abcdef)";
    sim->override_route("POST", "/api/v1/auth/refresh", cut, 1);
    EXPECT_EQ(message_of(restore_session(*client, store)), "KELVOR 返回了无法解析的数据");
}

TEST_F(TokenSession, NoSecondRefreshAndTheRenewedSessionStays) {
    const auto tokens = sim->issue_tokens();
    plant({tokens.access_token, tokens.refresh_token});
    // Covers the first profile request and the one after the refresh. The refresh itself is left
    // to the simulator, so it really renews the session.
    sim->override_route("GET", "/api/v1/auth/me", CannedResponse::json(401, {{"message", "拒绝"}}), 2);
    EXPECT_EQ(message_of(restore_session(*client, store)), "拒绝（HTTP 401）");
    EXPECT_EQ(sim->count("/api/v1/auth/refresh"), 1u);
    // The second 401 is reported as an ordinary error. Treating it like a refused session would
    // throw away the tokens just renewed.
    EXPECT_NE(stored()->access_token, tokens.access_token);
}

TEST_F(TokenSession, ProfileOfNullAnswersNullAndKeepsTheSession) {
    const auto tokens = sim->issue_tokens();
    plant({tokens.access_token, std::nullopt});
    sim->override_route("GET", "/api/v1/auth/me", CannedResponse::json(200, envelope(nullptr)));
    // The same answer as with no session at all; the store is what tells the two apart.
    EXPECT_EQ(restore_session(*client, store).value(), Json(nullptr));
    EXPECT_TRUE(stored());
}

TEST_F(TokenSession, LogoutForgetsLocallyOnly) {
    plant({"a-token-of-the-right-length-000000", "r"});
    EXPECT_EQ(logout_local(store).value(), Json(nullptr));
    // Signing out with nothing stored succeeds as well, so callers may repeat it.
    EXPECT_EQ(logout_local(store).value(), Json(nullptr));
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(sim->total_requests(), 0u);

    plant({"a", std::nullopt});
    // The one-letter token planted above was saved without complaint: the length rule belongs to
    // the sign-in, not to save_session.
    store.remove_failure = "Access is denied. (os error 5)";
    EXPECT_EQ(message_of(logout_local(store)), "清除会话失败：Access is denied. (os error 5)");
    EXPECT_TRUE(stored());
}

TEST_F(TokenSession, ARestoreReportsWhatItLeftStored) {
    struct Case {
        const char* name;
        // Runs after a session with both tokens has been planted; a case that needs another one
        // plants over it.
        std::function<void(const relay_sim::Tokens&)> arrange;
        // Whether the restore can vouch for what the store now holds. It is false when the last
        // write or removal failed, and then outcome.stored is not compared.
        bool known;
    };
    const Case cases[] = {
        {"accepted", [](const auto&) {}, true},
        {"refused without a refresh token, forgotten",
         [&](const auto& t) {
             plant({t.access_token, std::nullopt});
             sim->expire_access_token(t.access_token);
         },
         true},
        {"refreshed", [&](const auto& t) { sim->expire_access_token(t.access_token); }, true},
        {"refresh failed, kept",
         [&](const auto& t) {
             sim->expire_access_token(t.access_token);
             sim->override_route("POST", "/api/v1/auth/refresh", CannedResponse::json(500, {{"message", "忙"}}), 1);
         },
         true},
        {"forgetting failed",
         [&](const auto& t) {
             plant({t.access_token, std::nullopt});
             sim->expire_access_token(t.access_token);
             store.remove_failure = "Access is denied. (os error 5)";
         },
         false},
        {"renewed session not saved",
         [&](const auto& t) {
             sim->expire_access_token(t.access_token);
             store.write_failure = "keyring locked";
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both switches have to be off before plant, which would otherwise fail on the one left by
        // an earlier case.
        store.remove_failure.reset();
        store.write_failure.reset();
        const auto tokens = sim->issue_tokens();
        plant({tokens.access_token, tokens.refresh_token});
        c.arrange(tokens);
        const auto outcome = restore_session_reporting(*client, store);
        EXPECT_EQ(outcome.known, c.known);
        if (c.known) {
            EXPECT_EQ(outcome.stored, stored());
        }
    }
}

// The desktop program starts the restore as it starts; the page's first restore_session takes it over.
class RestoreAtLaunch : public TokenSession {
protected:
    Result<Json> page_restores() { return restore_session_command(services, shell::CommandArgs{}); }

    platform::fake::RecordingUrlOpener opener;
    testing_support::RecordingEventSink events;
    NativeAuthState auth;
    EarlyRestore early;
    // Declared after what its tasks use, so it is destroyed before them; its queued tasks finish
    // while store, events and `early` still exist.
    TaskRuntime runtime;
    // Refers to the members above and so comes last. The pointer to `early` is what lets a page's
    // restore find the one begun at launch.
    shell::Services services{*client, auth, store, opener, events, runtime, {}, &early};
};

TEST_F(RestoreAtLaunch, ThePagesFirstRestoreJoinsTheOneUnderWay) {
    const auto tokens = sim->issue_tokens();
    plant({tokens.access_token, tokens.refresh_token});
    sim->expire_access_token(tokens.access_token);
    start_restore_at_launch(services);

    // Called without waiting for the launch restore, so the counts below must hold whether that
    // one is still running or already done.
    const auto profile = page_restores();
    ASSERT_TRUE(profile.has_value()) << profile.error().message;
    EXPECT_EQ((*profile)["email"], "demo@kelvor.test");
    // One restore ran: one refused profile request, one refresh, one profile request with the new token.
    EXPECT_EQ(sim->count("/api/v1/auth/me"), 2u);
    EXPECT_EQ(sim->count("/api/v1/auth/refresh"), 1u);
    EXPECT_NE(stored()->access_token, tokens.access_token);

    // The next call (a renewal after a refused token, say) asks the relay itself.
    ASSERT_TRUE(page_restores().has_value());
    // Up from two by a single request: the renewed token is accepted, so no refresh follows.
    EXPECT_EQ(sim->count("/api/v1/auth/me"), 3u);
}

TEST_F(RestoreAtLaunch, ASignOutBeforeThePageAsksIsNotAnsweredWithTheProfile) {
    const auto tokens = sim->issue_tokens();
    plant({tokens.access_token, tokens.refresh_token});
    start_restore_at_launch(services);
    // Signs out through the command, which is given the services, and not through logout_local,
    // which sees the store alone. The profile fetched at launch must not come back afterwards.
    ASSERT_TRUE(logout_local_command(services, shell::CommandArgs{}).has_value());
    EXPECT_EQ(page_restores().value(), Json(nullptr));

    // Nothing stored at launch, a sign-in before the page asks: the page gets the new account.
    EarlyRestore second;
    // Stands for another launch, as the page's call above has already used the first one.
    services.early_restore = &second;
    start_restore_at_launch(services);
    const auto signed_in = sim->issue_tokens();
    // Called directly with client and store, so the sign-in has no way to tell the launch restore
    // about it. The null found at launch is out of date by now, and the page must still get a
    // profile.
    ASSERT_TRUE(login_with_token(*client, store, signed_in.access_token).has_value());
    const auto profile = page_restores();
    ASSERT_TRUE(profile.has_value()) << profile.error().message;
    EXPECT_TRUE(profile->is_object());
}

} // namespace
} // namespace kelvor::session
