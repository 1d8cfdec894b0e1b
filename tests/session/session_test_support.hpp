#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "commands/event_sink.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "session/native_auth_state.hpp"

namespace kelvor::session::testing_support {

// Records every event; tests wait for the number they expect.
class RecordingEventSink final : public shell::EventSink {
public:
    struct Event {
        std::string name;
        Json payload;
    };

    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::string(event), payload});
        m_changed.notify_all();
    }

    std::vector<Event> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    // True when at least `count` events arrived within the time limit.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_events.size() >= count; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// A monotonic clock that only moves when the test says so.
struct ManualClock {
    MonotonicClock::time_point now = MonotonicClock::time_point{} + std::chrono::hours(1);
    NativeAuthState::Clock function() {
        return [this] { return now; };
    }
};

// The failure message of a result, or a marker that cannot equal any message when it succeeded.
template <class T>
std::string message_of(const Result<T>& result) {
    return result ? std::string("<succeeded>") : result.error().message;
}

inline Json failure_payload(const std::string& message) {
    Json payload = Json::object();
    payload["success"] = false;
    payload["user"] = nullptr;
    payload["error"] = message;
    return payload;
}

} // namespace kelvor::session::testing_support
