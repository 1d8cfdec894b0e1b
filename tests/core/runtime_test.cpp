#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/task_runtime.hpp"
#include "core/time_stamp.hpp"

namespace kelvor {
namespace {

TEST(TaskRuntime, BlockingStageAnswersItsValueOrTheAbnormalEnd) {
    TaskRuntime runtime(2);
    EXPECT_EQ(runtime.run_blocking<int>([] { return 42; }).value(), 42);

    // The detail is the exception's own text: the commands put their own prefix before it.
    const auto failed = runtime.run_blocking<int>([]() -> int { throw std::runtime_error("探测崩溃"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "探测崩溃");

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

TEST(TaskRuntime, WorkersWaitingForBlockingStagesLeaveRoomForQuickCommands) {
    // Six commands wait for long blocking stages (dialogs, installers) on a runtime of four workers;
    // a quick command still answers at once, and so does a seventh that waits itself.
    TaskRuntime runtime(4);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> stages_started{0};
    std::atomic<int> stages_done{0};
    for (int i = 0; i < 6; ++i) {
        runtime.spawn([&] {
            auto r = runtime.run_blocking<int>([&] {
                ++stages_started;
                gate.wait();
                return 1;
            });
            stages_done += r.value_or(0);
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stages_started < 6 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(stages_started, 6);

    std::promise<int> quick;
    const auto sent = std::chrono::steady_clock::now();
    runtime.spawn([&] { quick.set_value(7); });
    auto answer = quick.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::ready);
    EXPECT_EQ(answer.get(), 7);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(200));

    release.set_value();
    while (stages_done < 6 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(stages_done, 6);

    // The pool went back to its size and still serves.
    std::promise<int> later;
    runtime.spawn([&] { later.set_value(8); });
    auto late = later.get_future();
    ASSERT_EQ(late.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(late.get(), 8);
}

TEST(TaskRuntime, WorkSubmittedWhileShuttingDownIsRefusedNotFatal) {
    // A job still running when the runtime is destroyed asks for a blocking stage and spawns another
    // job; both are refused (the stage answers an error) and the process goes on.
    std::promise<void> running;
    std::promise<std::string> stage_error;
    std::atomic<bool> late_job_ran{false};
    {
        TaskRuntime runtime(1);
        runtime.spawn([&] {
            running.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the destructor starts meanwhile
            auto stage = runtime.run_blocking<int>([] { return 1; });
            stage_error.set_value(stage ? std::string("ran") : stage.error());
            runtime.spawn([&] { late_job_ran = true; });
        });
        running.get_future().wait();
    }
    EXPECT_EQ(stage_error.get_future().get(), TaskRuntime::shutting_down_message);
    EXPECT_FALSE(late_job_ran);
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
