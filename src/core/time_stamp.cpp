/*
 * Turns a clock reading into a decimal string, first raising it above the last value handed out,
 * which threads share through one atomic.
 */
#include "core/time_stamp.hpp"

#include <atomic>
#include <chrono>

namespace kelvor::time_stamp {

namespace {

std::atomic<std::uint64_t> g_last{0};
std::atomic<std::int64_t (*)()> g_clock{nullptr};

} // namespace

void set_clock(std::int64_t (*clock)()) {
    g_clock.store(clock);
    g_last.store(0);
}

std::string nanoseconds_since_epoch() {
    auto& last = g_last;
    const auto clock = g_clock.load();
    const std::int64_t ns =
        clock != nullptr
            ? clock()
            : std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::uint64_t value = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
    std::uint64_t previous = last.load();
    while (true) {
        // After a last value of 105, readings of 105 and 100 both give 106.
        const std::uint64_t next = value > previous ? value : previous + 1;
        // A failed exchange loads the current last value into previous, so next is worked out
        // again.
        if (last.compare_exchange_weak(previous, next)) {
            value = next;
            break;
        }
    }
    return std::to_string(value);
}

} // namespace kelvor::time_stamp
