#include "core/time_stamp.hpp"

#include <atomic>
#include <chrono>

namespace kelvor::time_stamp {

std::string nanoseconds_since_epoch() {
    static std::atomic<std::uint64_t> last{0};
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    std::uint64_t value = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
    std::uint64_t previous = last.load();
    while (true) {
        const std::uint64_t next = value > previous ? value : previous + 1;
        if (last.compare_exchange_weak(previous, next)) {
            value = next;
            break;
        }
    }
    return std::to_string(value);
}

} // namespace kelvor::time_stamp
