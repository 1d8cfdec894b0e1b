#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace kelvor::shell::win32 {

// Work handed to the UI thread from any thread. Every WebView2 call must be made on the UI thread, so
// command replies and events from the runtime's threads travel through here: the job is queued and a
// message is posted to the app's message window, whose procedure runs the queue.
class MainThreadQueue {
public:
    static constexpr UINT run_message = WM_APP + 1;

    // The window whose procedure calls run_pending() on run_message. Jobs queued before this are run
    // once it is attached.
    void attach(HWND window);
    void post(std::function<void()> job);
    // On the UI thread only.
    void run_pending();

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    HWND m_window = nullptr;
};

} // namespace kelvor::shell::win32
