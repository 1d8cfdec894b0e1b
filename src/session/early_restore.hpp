#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/task_runtime.hpp"
#include "platform/credential_store.hpp"
#include "session/token_login.hpp"

namespace kelvor::shell {
struct Services;
}

namespace kelvor::session {

// The session restore a desktop window starts as the program starts, before its page has loaded and
// asked for it: reading the credential store and asking the relay for the profile take a few hundred
// milliseconds, which the page would otherwise wait for after its first frame.
//
// The page's first restore_session takes the answer instead of starting the same work again: a call
// that comes while the restore runs waits for it, and the first call after it has ended takes it.
// Every later call, and any call once the answer is older than `valid_for`, restores afresh. An answer
// is handed out only while the credential store still holds the session that restore left there, so a
// sign-out, a sign-in or a refresh in between (in this program or another) is never answered with it.
class EarlyRestore {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds default_valid_for{30};

    explicit EarlyRestore(std::chrono::milliseconds valid_for = default_valid_for) : m_valid_for(valid_for) {}
    EarlyRestore(const EarlyRestore&) = delete;
    EarlyRestore& operator=(const EarlyRestore&) = delete;

    // Runs `restore` on the runtime. Only the first call starts anything.
    void start(TaskRuntime& runtime, std::function<RestoreOutcome()> restore);

    // The answer for a restore_session call, or nothing when that call must restore afresh. Waits while
    // the restore started at launch still runs.
    std::optional<Result<Json>> take(platform::CredentialStore& store);

private:
    struct Ended {
        RestoreOutcome outcome;
        Clock::time_point at;
    };

    std::chrono::milliseconds m_valid_for;
    std::mutex m_mutex;
    std::shared_future<Ended> m_ended;
    bool m_started = false;
    // A call took the answer, or waited for it: from then on calls restore afresh.
    bool m_claimed = false;
};

// Starts the restore of `services`' stored session at once (the desktop programs call it as they start).
void start_restore_at_launch(shell::Services& services);

} // namespace kelvor::session
