#include "session/early_restore.hpp"

#include <memory>

#include "commands/services.hpp"
#include "session/session_store.hpp"

namespace kelvor::session {

void EarlyRestore::start(TaskRuntime& runtime, std::function<RestoreOutcome()> restore) {
    std::lock_guard lock(m_mutex);
    if (m_started) {
        return;
    }
    m_started = true;
    auto promise = std::make_shared<std::promise<Ended>>();
    m_ended = promise->get_future().share();
    // A job the runtime refuses (it shuts down) breaks the promise; take then restores afresh.
    runtime.spawn([promise, restore = std::move(restore)] {
        try {
            auto outcome = restore();
            promise->set_value(Ended{std::move(outcome), Clock::now()});
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
}

std::optional<Result<Json>> EarlyRestore::take(platform::CredentialStore& store) {
    std::shared_future<Ended> ended;
    {
        std::lock_guard lock(m_mutex);
        if (!m_started) {
            return std::nullopt;
        }
        const bool running = m_ended.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
        // Calls that come while it runs all wait for it (the page may ask twice as it starts); once it
        // has ended, only the first call that had not waited takes it.
        if (m_claimed && !running) {
            return std::nullopt;
        }
        m_claimed = true;
        ended = m_ended;
    }
    try {
        const Ended& done = ended.get();
        if (!done.outcome.known || Clock::now() - done.at > m_valid_for) {
            return std::nullopt;
        }
        // The store must still hold what that restore left there; anything else restores afresh.
        auto now = load_session(store);
        if (!now || *now != done.outcome.stored) {
            return std::nullopt;
        }
        return done.outcome.answer;
    } catch (...) {
        return std::nullopt;
    }
}

void start_restore_at_launch(shell::Services& services) {
    if (services.early_restore == nullptr) {
        return;
    }
    services.early_restore->start(services.runtime, [&client = services.client, &store = services.credentials] {
        return restore_session_reporting(client, store);
    });
}

} // namespace kelvor::session
