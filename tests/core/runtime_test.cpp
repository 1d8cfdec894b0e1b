#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>

#include "core/task_runtime.hpp"
#include "core/time_stamp.hpp"

namespace kelvor {
namespace {

TEST(TaskRuntime, BlockingStageAnswersItsValueOrTheAbnormalEnd) {
    TaskRuntime runtime(2);
    EXPECT_EQ(runtime.run_blocking<int>([] { return 42; }).value(), 42);

    const auto failed = runtime.run_blocking<int>([]() -> int { throw std::runtime_error("探测崩溃"); });
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("探测崩溃"), std::string::npos);

    const auto unknown = runtime.run_blocking<int>([]() -> int { throw 7; });
    ASSERT_FALSE(unknown);
    EXPECT_FALSE(unknown.error().empty());
}

TEST(TaskRuntime, BlockingStagesRunConcurrently) {
    // Four stages that each finish only once all four have started: this deadlocks unless every
    // blocking stage gets a thread of its own at once.
    TaskRuntime runtime(1);
    std::atomic<int> started{0};
    std::promise<void> all_started;
    std::shared_future<void> gate = all_started.get_future().share();
    std::vector<std::future<std::expected<int, std::string>>> results;
    for (int i = 0; i < 4; ++i) {
        results.push_back(std::async(std::launch::async, [&, i] {
            return runtime.run_blocking<int>([&, i] {
                if (++started == 4) {
                    all_started.set_value();
                }
                gate.wait();
                return i;
            });
        }));
    }
    int sum = 0;
    for (auto& r : results) {
        ASSERT_EQ(r.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        sum += r.get().value();
    }
    EXPECT_EQ(sum, 0 + 1 + 2 + 3);
}

TEST(TaskRuntime, SpawnedJobsRunAndAThrowingJobDoesNotStopTheWorkers) {
    TaskRuntime runtime(2);
    runtime.spawn([] { throw std::runtime_error("ignored"); });
    std::promise<int> answer;
    runtime.spawn([&] { answer.set_value(5); });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), 5);
}

TEST(TimeStamp, NanosecondStampsAreDecimalAndNeverRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string stamp = time_stamp::nanoseconds_since_epoch();
        ASSERT_FALSE(stamp.empty());
        ASSERT_NE(stamp[0], '0');
        ASSERT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
        ASSERT_TRUE(seen.insert(stamp).second) << stamp;
    }
    // Nanoseconds since 1970 have 19 digits until the year 2286.
    EXPECT_EQ(seen.begin()->size(), 19u);
}

} // namespace
} // namespace kelvor
