#include "core/task_runtime.hpp"

#include <algorithm>
#include <new>

#include "core/json_error.hpp"

namespace kelvor {

std::string exception_detail(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::future_error& e) {
        return std::string("任务已取消：") + e.what();
    } catch (const std::bad_alloc&) {
        return "内存不足";
    } catch (const nlohmann::json::parse_error& e) {
        // The reader's own text quotes what it read, which may be part of a secret.
        return "JSON 解析失败：" + json_error::place(e);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "未知错误";
    }
}

std::string describe_exception(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::future_error&) {
        return exception_detail(std::current_exception());
    } catch (...) {
        return "任务异常结束：" + exception_detail(std::current_exception());
    }
}

// A queue served by threads. The worker pool keeps `target` threads that are not waiting: a worker
// that starts waiting for a blocking stage is replaced by a new thread when needed, and a surplus
// thread retires once it has nothing to do. The blocking pool (target 0, growing) starts a thread
// whenever a job arrives and no thread is idle, so every blocking job starts at once.
struct TaskRuntime::Pool {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> threads;
    std::vector<std::thread> retired; // ended threads, joined by whoever holds the lock next
    std::size_t target = 0;
    std::size_t idle = 0;
    std::size_t waiting = 0;
    bool grow = false;
    bool stopping = false;

    // The pool the current thread serves, so a worker can tell that it is one.
    static thread_local Pool* current;

    static void serve(const std::shared_ptr<Pool>& self) {
        current = self.get();
        std::unique_lock lock(self->mutex);
        while (true) {
            if (!self->grow && !self->stopping && self->jobs.empty() &&
                self->threads.size() - self->waiting > self->target) {
                self->retire_current();
                return;
            }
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
            job = nullptr; // its captures are released outside the lock
            lock.lock();
        }
    }

    // Called with the lock held by a thread of this pool that ends while the pool goes on.
    void retire_current() {
        const auto self_id = std::this_thread::get_id();
        const auto it = std::ranges::find_if(threads, [&](const std::thread& t) { return t.get_id() == self_id; });
        if (it != threads.end()) {
            retired.push_back(std::move(*it));
            threads.erase(it);
        }
    }

    // Starts one more thread; the lock is held.
    void start_thread(const std::shared_ptr<Pool>& self) {
        threads.emplace_back([self] { serve(self); });
    }

    // Takes the retired threads out for joining outside the lock; the lock is held.
    std::vector<std::thread> take_retired() {
        std::vector<std::thread> done;
        done.swap(retired);
        return done;
    }

    static void join_all(std::vector<std::thread>& done) {
        for (auto& thread : done) {
            if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
                thread.join();
            } else if (thread.joinable()) {
                thread.detach();
            }
        }
    }

    bool push(const std::shared_ptr<Pool>& self, std::function<void()> job) {
        std::vector<std::thread> done;
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                return false;
            }
            done = take_retired();
            jobs.push_back(std::move(job));
            if (grow && idle < jobs.size()) {
                start_thread(self);
            }
        }
        ready.notify_one();
        join_all(done);
        return true;
    }

    void begin_wait(const std::shared_ptr<Pool>& self) {
        std::vector<std::thread> done;
        {
            std::lock_guard lock(mutex);
            ++waiting;
            done = take_retired();
            // No new threads once stopping: they could not be joined any more.
            while (!stopping && threads.size() - waiting < target) {
                start_thread(self);
            }
        }
        join_all(done);
    }

    void end_wait() {
        std::lock_guard lock(mutex);
        --waiting;
    }

    void stop(bool join) {
        std::vector<std::thread> owned;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            owned.swap(threads);
            for (auto& thread : retired) {
                owned.push_back(std::move(thread));
            }
            retired.clear();
        }
        ready.notify_all();
        for (auto& thread : owned) {
            if (join && thread.get_id() != std::this_thread::get_id()) {
                thread.join();
            } else {
                thread.detach();
            }
        }
    }
};

thread_local TaskRuntime::Pool* TaskRuntime::Pool::current = nullptr;

TaskRuntime::WaitingWorker::WaitingWorker(TaskRuntime& runtime)
    : m_pool(Pool::current == runtime.m_workers.get() ? runtime.m_workers.get() : nullptr) {
    if (m_pool != nullptr) {
        m_pool->begin_wait(runtime.m_workers);
    }
}

TaskRuntime::WaitingWorker::~WaitingWorker() {
    if (m_pool != nullptr) {
        m_pool->end_wait();
    }
}

TaskRuntime::TaskRuntime(std::size_t workers)
    : m_workers(std::make_shared<Pool>()), m_blocking(std::make_shared<Pool>()) {
    m_blocking->grow = true;
    std::lock_guard lock(m_workers->mutex);
    m_workers->target = workers;
    for (std::size_t i = 0; i < workers; ++i) {
        m_workers->start_thread(m_workers);
    }
}

TaskRuntime::~TaskRuntime() {
    // Blocking jobs may wait on a dialog or a child process for as long as the user likes; they are
    // left to finish on their own. Workers finish the jobs already queued.
    m_blocking->stop(false);
    m_workers->stop(true);
}

void TaskRuntime::spawn(std::function<void()> job) {
    m_workers->push(m_workers, std::move(job));
}

bool TaskRuntime::submit_blocking(std::function<void()> job) {
    return m_blocking->push(m_blocking, std::move(job));
}

} // namespace kelvor
