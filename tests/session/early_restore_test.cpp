/*
 * Checks a session restore that is started ahead of time on a background runtime and later claimed
 * through take. An answer is handed out only if the restore ended properly, is recent enough, and
 * the credential store still holds the session the restore reported leaving there. Otherwise take
 * returns nothing and the caller has to restore afresh. The restore itself is simulated by a job
 * that blocks until the test releases it, so a test can change the store or add callers while it
 * is running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/fake/memory_credential_store.hpp"
#include "session/early_restore.hpp"
#include "session/session_store.hpp"

namespace kelvor::session {
namespace {

const SessionSecret signed_in{"stored-access-token-0123456789abcdef", "stored-refresh-token"};

Json profile(const char* email) {
    return Json{{"email", email}};
}

// A restore that answers `outcome` once `release` is set, counting how often it ran.
class ControlledRestore {
public:
    explicit ControlledRestore(RestoreOutcome outcome) : m_outcome(std::move(outcome)) {}

    // The job captures this, so the object must outlive it. It may run only once: a second
    // get_future on the same promise throws. The run is counted before the wait, so a blocked job
    // already shows in runs.
    std::function<RestoreOutcome()> job() {
        return [this] {
            ++runs;
            m_release.get_future().wait();
            return m_outcome;
        };
    }
    // May come before or after the job starts waiting, but only once, since a promise accepts a
    // single value.
    void release() { m_release.set_value(); }

    // Atomic because the job increments it on a runtime thread while the test reads it.
    std::atomic<int> runs = 0;

private:
    RestoreOutcome m_outcome;
    std::promise<void> m_release;
};

class EarlyRestoreTest : public testing::Test {
protected:
    // The store starts out holding the same session that most outcomes report, which is the
    // condition for handing an answer out.
    void SetUp() override { ASSERT_TRUE(save_session(store, signed_in).has_value()); }

    // Two layers: an empty optional means the caller must restore for itself, while a Result
    // inside is the early restore's own answer, success or failure.
    std::optional<Result<Json>> take() { return early.take(store); }

    platform::fake::MemoryCredentialStore store;
    TaskRuntime runtime;
    EarlyRestore early;
};

TEST_F(EarlyRestoreTest, TheFirstCallAfterItEndedTakesTheAnswerAndLaterCallsRestoreAfresh) {
    ControlledRestore restore({profile("a@kelvor.test"), true, signed_in});
    early.start(runtime, restore.job());
    early.start(runtime, restore.job()); // only the first start counts
    restore.release();
    // Let it end before the page asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto first = take();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->has_value()) << first->error().message;
    EXPECT_EQ(**first, profile("a@kelvor.test"));
    // A later restore_session (after "重试", or a renewal after a refused token) asks the relay again.
    EXPECT_FALSE(take().has_value());
    EXPECT_FALSE(take().has_value());
    // Neither the second start nor the later take calls ran the job again.
    EXPECT_EQ(restore.runs, 1);
}

TEST_F(EarlyRestoreTest, CallsThatComeWhileItRunsWaitForItTogether) {
    ControlledRestore restore({profile("a@kelvor.test"), true, signed_in});
    early.start(runtime, restore.job());
    // The page may ask twice as it starts; both wait for the one restore rather than starting two
    // (two refreshes with the same refresh token would end the session).
    auto first = std::async(std::launch::async, [this] { return take(); });
    auto second = std::async(std::launch::async, [this] { return take(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Still blocked after 100 ms, so take waits for the running restore instead of returning
    // empty. The pause also lets both calls begin waiting before the release; one arriving after
    // the answer was claimed would get nothing.
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    restore.release();
    for (auto* call : {&first, &second}) {
        const auto answer = call->get();
        ASSERT_TRUE(answer.has_value());
        ASSERT_TRUE(answer->has_value());
        EXPECT_EQ(**answer, profile("a@kelvor.test"));
    }
    // The shared answer is used up once the waiting calls have received it.
    EXPECT_FALSE(take().has_value());
    EXPECT_EQ(restore.runs, 1);
}

// Each case gives the restore's outcome, a change made to the store while the restore runs, and
// whether take may hand the answer out. The outcome's last value is the session the restore left,
// with nullopt for none.
TEST_F(EarlyRestoreTest, AnAnswerIsHandedOutOnlyWhileTheStoreHoldsWhatTheRestoreLeft) {
    struct Case {
        const char* name;
        RestoreOutcome outcome;
        std::function<void(platform::fake::MemoryCredentialStore&)> meanwhile;
        bool handed_out;
    };
    // The simulated job never writes to the store, so the case using this session saves it through
    // its meanwhile step, standing in for the restore's own write.
    const SessionSecret renewed{"renewed-access-token-0123456789abcdef", "renewed-refresh-token"};
    const SessionSecret other{"another-account-token-0123456789abcdef", std::nullopt};
    const Case cases[] = {
        {"nothing changed", {profile("a@kelvor.test"), true, signed_in}, nullptr, true},
        {"signed out meanwhile",
         {profile("a@kelvor.test"), true, signed_in},
         [](auto& s) { ASSERT_TRUE(clear_session(s).has_value()); },
         false},
        {"another account signed in meanwhile",
         {profile("a@kelvor.test"), true, signed_in},
         [&](auto& s) { ASSERT_TRUE(save_session(s, other).has_value()); },
         false},
        {"the restore refreshed the session",
         {profile("a@kelvor.test"), true, renewed},
         [&](auto& s) { ASSERT_TRUE(save_session(s, renewed).has_value()); },
         true},
        {"the restore forgot a refused session",
         {Json(nullptr), true, std::nullopt},
         [](auto& s) { ASSERT_TRUE(clear_session(s).has_value()); },
         true},
        {"signed in after the restore found nothing",
         {Json(nullptr), true, std::nullopt},
         [&](auto& s) { ASSERT_TRUE(save_session(s, other).has_value()); },
         false},
        {"a relay failure, nothing changed", {fail("网络连接失败"), true, signed_in}, nullptr, true},
        {"a write of the restore failed", {fail("保存会话失败：拒绝访问"), false, std::nullopt}, nullptr, false},
        {"the store cannot be read now",
         {profile("a@kelvor.test"), true, signed_in},
         [](auto& s) { s.read_failure = "拒绝访问"; },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own store and EarlyRestore, as a start counts only once per object
        // and an answer can be claimed only once.
        platform::fake::MemoryCredentialStore local;
        ASSERT_TRUE(save_session(local, signed_in).has_value());
        EarlyRestore fresh;
        ControlledRestore restore(c.outcome);
        fresh.start(runtime, restore.job());
        if (c.meanwhile) {
            // Runs before the release, so the store is in its final state by the time take
            // compares it.
            c.meanwhile(local);
        }
        restore.release();
        const auto answer = fresh.take(local);
        // Absence here is about the store or a failed write, not about a failed restore: the relay
        // failure with an unchanged store is still handed out, as an error.
        ASSERT_EQ(answer.has_value(), c.handed_out);
        if (answer) {
            EXPECT_EQ(answer->has_value(), c.outcome.answer.has_value());
            if (answer->has_value()) {
                EXPECT_EQ(**answer, *c.outcome.answer);
            } else {
                EXPECT_EQ(answer->error().message, c.outcome.answer.error().message);
            }
        }
    }
}

TEST_F(EarlyRestoreTest, NothingStartedOrTooOldOrBrokenRestoresAfresh) {
    // With no start there is nothing to wait for, so take returns empty at once instead of
    // blocking.
    EXPECT_FALSE(take().has_value());

    // The argument is the age limit of an answer. With zero, the 20 ms pause below is enough to
    // make a finished answer too old, even though the store still matches.
    EarlyRestore stale(std::chrono::milliseconds(0));
    ControlledRestore restore({profile("a@kelvor.test"), true, signed_in});
    stale.start(runtime, restore.job());
    restore.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(stale.take(store).has_value());

    EarlyRestore thrown;
    // The exception does not come out of take; the caller just sees that there is no answer to
    // use.
    thrown.start(runtime, []() -> RestoreOutcome { throw std::runtime_error("kaputt"); });
    EXPECT_FALSE(thrown.take(store).has_value());
}

} // namespace
} // namespace kelvor::session
