#include <gtest/gtest.h>

#include "platform/windows/request_deadlines.hpp"

namespace kelvor::platform {
namespace {

using std::chrono::milliseconds;

TEST(RequestDeadlines, EachStepGetsWhatIsLeftOfItsDeadlineWhenItStarts) {
    // Connect limit 10 s, total 30 s. A slow name lookup leaves connecting only the rest of the 10 s,
    // and a slow connection leaves sending only the rest of the 30 s.
    struct Case {
        long long connect_limit_ms;
        long long step_starts_at_ms;
        std::uint32_t connect_ms;
        std::uint32_t transfer_ms;
    };
    const Case cases[] = {
        {10000, 0, 10000, 30000},   // resolving starts at once
        {10000, 9000, 1000, 21000}, // resolving took 9 s
        {10000, 10000, 1, 20000},   // resolving used it all: connecting fails at once, never "no limit"
        {10000, 12000, 1, 18000},   {10000, 29999, 1, 1}, {10000, 45000, 1, 1}, // past the total deadline
        {60000, 0, 30000, 30000}, // a connect limit beyond the total is cut to it
    };
    const auto start = RequestDeadlines::Clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step_starts_at_ms);
        const RequestDeadlines deadlines(start, milliseconds(c.connect_limit_ms), milliseconds(30000));
        const auto now = start + milliseconds(c.step_starts_at_ms);
        EXPECT_EQ(deadlines.connect_ms(now), c.connect_ms);
        EXPECT_EQ(deadlines.transfer_ms(now), c.transfer_ms);
        EXPECT_EQ(deadlines.expired(now), c.step_starts_at_ms >= 30000);
    }
}

} // namespace
} // namespace kelvor::platform
