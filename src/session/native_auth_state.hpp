#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "core/result.hpp"

namespace kelvor::session {

using MonotonicClock = std::chrono::steady_clock;

// A browser sign-in that has been started and not yet answered: the values sent to the relay's
// authorize page and the moment (on the monotonic clock, so wall-clock changes do not matter) after
// which its callback is refused.
struct PendingBrowserLogin {
    std::string state;
    std::string code_verifier;
    MonotonicClock::time_point expires_at;
};

// The message of every operation that finds the sign-in state unusable.
inline constexpr const char* auth_state_unavailable = "登录状态不可用";

// The pending browser sign-in, if any, behind its own lock. The lock is held only for short checks and
// updates, never across a network call or the opening of the browser.
//
// A standard mutex cannot be left in a broken state, but the value it guards can: if code running under
// the lock throws, the pending sign-in may be half-updated. The state then marks itself unusable, and
// every later locked operation fails with "登录状态不可用" instead of trusting it, until the program
// restarts.
class NativeAuthState {
public:
    using Clock = std::function<MonotonicClock::time_point()>;

    NativeAuthState() : m_clock([] { return MonotonicClock::now(); }) {}
    // Tests pass their own clock to move time forward without waiting.
    explicit NativeAuthState(Clock clock) : m_clock(std::move(clock)) {}

    NativeAuthState(const NativeAuthState&) = delete;
    NativeAuthState& operator=(const NativeAuthState&) = delete;

    MonotonicClock::time_point now() const { return m_clock(); }

    // Runs `update` on the pending sign-in under the lock and answers its result, or the error
    // "登录状态不可用" when the state is unusable. An exception escaping `update` makes the state unusable
    // and is passed on.
    template <class F>
    auto with_pending(F&& update) -> Result<std::invoke_result_t<F, std::optional<PendingBrowserLogin>&>> {
        using R = std::invoke_result_t<F, std::optional<PendingBrowserLogin>&>;
        std::lock_guard lock(m_mutex);
        if (m_unusable) {
            return fail(auth_state_unavailable);
        }
        try {
            if constexpr (std::is_void_v<R>) {
                update(m_pending);
                return {};
            } else {
                return update(m_pending);
            }
        } catch (...) {
            m_unusable = true;
            throw;
        }
    }

private:
    Clock m_clock;
    std::mutex m_mutex;
    std::optional<PendingBrowserLogin> m_pending;
    bool m_unusable = false;
};

} // namespace kelvor::session
