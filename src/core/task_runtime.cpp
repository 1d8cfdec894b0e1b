#include "core/task_runtime.hpp"

namespace kelvor {

std::string describe_exception(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::future_error& e) {
        return std::string("任务已取消：") + e.what();
    } catch (const std::exception& e) {
        return std::string("任务异常结束：") + e.what();
    } catch (...) {
        return "任务异常结束：未知错误";
    }
}

// A queue served by threads. A fixed pool starts all its threads at once; a growing pool starts a new
// thread whenever a job arrives and no thread is idle, so every blocking job starts at once.
struct TaskRuntime::Pool {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    bool stopping = false;

    static void serve(const std::shared_ptr<Pool>& self) {
        std::unique_lock lock(self->mutex);
        while (true) {
            ++self->idle;
            self->ready.wait(lock, [&] { return self->stopping || !self->jobs.empty(); });
            --self->idle;
            if (self->jobs.empty()) {
                return; // stopping and nothing left to do
            }
            auto job = std::move(self->jobs.front());
            self->jobs.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // The job's owner learns of the failure through its own channel.
            }
            lock.lock();
        }
    }

    void push(const std::shared_ptr<Pool>& self, std::function<void()> job, bool grow) {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
        if (grow && idle < jobs.size()) {
            threads.emplace_back([self] { serve(self); });
        }
        ready.notify_one();
    }

    void stop(bool join) {
        std::vector<std::thread> owned;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            owned.swap(threads);
        }
        ready.notify_all();
        for (auto& thread : owned) {
            if (join) {
                thread.join();
            } else {
                thread.detach();
            }
        }
    }
};

TaskRuntime::TaskRuntime(std::size_t workers)
    : m_workers(std::make_shared<Pool>()), m_blocking(std::make_shared<Pool>()) {
    for (std::size_t i = 0; i < workers; ++i) {
        m_workers->threads.emplace_back([pool = m_workers] { Pool::serve(pool); });
    }
}

TaskRuntime::~TaskRuntime() {
    // Blocking jobs may wait on a dialog or a child process for as long as the user likes; they are
    // left to finish on their own. Workers finish the jobs already queued.
    m_blocking->stop(false);
    m_workers->stop(true);
}

void TaskRuntime::spawn(std::function<void()> job) {
    m_workers->push(m_workers, std::move(job), false);
}

void TaskRuntime::submit_blocking(std::function<void()> job) {
    m_blocking->push(m_blocking, std::move(job), true);
}

} // namespace kelvor
