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

// Text that describes how a job ended abnormally: "任务异常结束：" and the escaped exception's own text.
std::string describe_exception(std::exception_ptr error);

// The escaped exception's own text, without the abnormal-end prefix: the detail that the commands'
// own "…失败：{detail}" messages append.
std::string exception_detail(std::exception_ptr error);

// The asynchronous runtime: a pool of workers for asynchronous commands and callback tasks, and a
// growing pool for long blocking stages (tool detection, installers, dialogs), so that blocking work
// never starves the workers. A worker that waits for a blocking stage lends its place to a new
// worker for as long as it waits, so any number of commands can wait at a time while the pool still
// has its full count of workers free for the rest.
class TaskRuntime {
public:
    explicit TaskRuntime(std::size_t workers = 4);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Starts a job on a worker. An exception escaping the job is dropped: jobs report their own
    // outcome (commands answer through their reply). Once the runtime shuts down, jobs are refused
    // and dropped without running.
    void spawn(std::function<void()> job);

    // Runs `job` on the blocking pool and waits for it. An exception escaping the job is the abnormal
    // end of the stage; its text is the error value. A stage submitted while the runtime shuts down
    // does not run and answers an error.
    template <class T>
    std::expected<T, std::string> run_blocking(std::function<T()> job) {
        auto task = std::make_shared<std::packaged_task<T()>>(std::move(job));
        std::future<T> result = task->get_future();
        if (!submit_blocking([task] { (*task)(); })) {
            return std::unexpected(std::string(shutting_down_message));
        }
        WaitingWorker waiting(*this);
        try {
            return result.get();
        } catch (...) {
            return std::unexpected(exception_detail(std::current_exception()));
        }
    }

    static constexpr const char* shutting_down_message = "程序正在退出，任务未执行";

private:
    struct Pool;

    // While it lives, the calling thread, when it is one of the workers, does not count as one.
    class WaitingWorker {
    public:
        explicit WaitingWorker(TaskRuntime& runtime);
        ~WaitingWorker();
        WaitingWorker(const WaitingWorker&) = delete;
        WaitingWorker& operator=(const WaitingWorker&) = delete;

    private:
        Pool* m_pool;
    };

    bool submit_blocking(std::function<void()> job);

    std::shared_ptr<Pool> m_workers;
    std::shared_ptr<Pool> m_blocking;
};

} // namespace kelvor
