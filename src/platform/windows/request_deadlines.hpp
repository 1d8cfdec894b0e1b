#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace kelvor::platform {

// The two limits of one HTTP request, as libcurl applies them: connecting, name resolution included,
// ends by the connect deadline, and the whole request by the total deadline. WinHTTP knows only
// per-step timeouts, so each step is given what is left of its deadline at the moment it starts.
class RequestDeadlines {
public:
    using Clock = std::chrono::steady_clock;

    RequestDeadlines(Clock::time_point start, std::chrono::milliseconds connect, std::chrono::milliseconds total)
        : m_total(start + total), m_connect(std::min(start + connect, m_total)) {}

    // For name resolution and connecting, which share one limit.
    std::uint32_t connect_ms(Clock::time_point now) const { return left(m_connect, now); }
    // For sending, waiting for the answer and reading it.
    std::uint32_t transfer_ms(Clock::time_point now) const { return left(m_total, now); }
    bool expired(Clock::time_point now) const { return now >= m_total; }

private:
    // At least 1, because WinHTTP reads 0 as "no limit".
    static std::uint32_t left(Clock::time_point deadline, Clock::time_point now) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        return static_cast<std::uint32_t>(std::clamp<long long>(ms, 1, 0x7fffffff));
    }

    Clock::time_point m_total;
    Clock::time_point m_connect;
};

} // namespace kelvor::platform
