#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvor {

// Text that describes how a job ended abnormally: the escaped exception's own text.
std::string describe_exception(std::exception_ptr error);

// The asynchronous runtime: a fixed pool of workers for asynchronous commands and callback tasks, and
// a growing pool for long blocking stages (tool detection, installers, dialogs), so that blocking work
// never starves the workers.
class TaskRuntime {
public:
    explicit TaskRuntime(std::size_t workers = 4);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Starts a job on a worker. An exception escaping the job is dropped: jobs report their own
    // outcome (commands answer through their reply).
    void spawn(std::function<void()> job);

    // Runs `job` on the blocking pool and waits for it. An exception escaping the job is the abnormal
    // end of the stage; its description is the error value.
    template <class T>
    std::expected<T, std::string> run_blocking(std::function<T()> job) {
        auto task = std::make_shared<std::packaged_task<T()>>(std::move(job));
        std::future<T> result = task->get_future();
        submit_blocking([task] { (*task)(); });
        try {
            return result.get();
        } catch (...) {
            return std::unexpected(describe_exception(std::current_exception()));
        }
    }

private:
    struct Pool;
    void submit_blocking(std::function<void()> job);

    std::shared_ptr<Pool> m_workers;
    std::shared_ptr<Pool> m_blocking;
};

} // namespace kelvor
