/*
 * Carries jobs to the thread that owns the attached window: post queues a job under the mutex and
 * wakes the window, whose procedure calls run_pending.
 */
#include "shell/win32/main_thread.hpp"

namespace kelvor::shell::win32 {

void MainThreadQueue::attach(HWND window) {
    std::lock_guard lock(m_mutex);
    m_window = window;
    // Jobs posted before a window was attached sent no wake-up; one message here covers them all.
    if (!m_jobs.empty()) {
        PostMessageW(m_window, run_message, 0, 0);
    }
}

void MainThreadQueue::post(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    // One message per job keeps the wake-ups simple; run_pending drains whatever is there anyway.
    m_jobs.push_back(std::move(job));
    if (m_window != nullptr) {
        PostMessageW(m_window, run_message, 0, 0);
    }
}

void MainThreadQueue::run_pending() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_mutex);
            if (m_jobs.empty()) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs with the mutex released, so a job can post another, which this loop then picks up.
        job();
    }
}

} // namespace kelvor::shell::win32
