#pragma once

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace kelvor::cli {

// A spinner with a short text on standard error while long work runs (installing, detecting tools).
// It is drawn only when standard error is a terminal; otherwise nothing is written at all, so logs of
// scripts stay clean. The line is erased when the work ends.
class Progress {
public:
    Progress(std::ostream& err, bool enabled, std::string label);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

private:
    void draw_until_stopped();

    std::ostream& m_err;
    std::string m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped = false;
    std::thread m_thread;
};

} // namespace kelvor::cli
