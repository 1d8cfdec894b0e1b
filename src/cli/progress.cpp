#include "cli/progress.hpp"

#include <array>
#include <chrono>

namespace kelvor::cli {

namespace {

constexpr std::array<const char*, 10> frames{"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr auto frame_interval = std::chrono::milliseconds(100);

} // namespace

Progress::Progress(std::ostream& err, bool enabled, std::string label) : m_err(err), m_label(std::move(label)) {
    if (enabled) {
        m_thread = std::thread([this] { draw_until_stopped(); });
    }
}

Progress::~Progress() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_wake.notify_all();
    m_thread.join();
    // Back to the start of the line and erase it, so the result starts on a clean line.
    m_err << "\r\x1b[K" << std::flush;
}

void Progress::draw_until_stopped() {
    std::unique_lock lock(m_mutex);
    for (std::size_t frame = 0; !m_stopped; ++frame) {
        m_err << '\r' << frames[frame % frames.size()] << ' ' << m_label << std::flush;
        m_wake.wait_for(lock, frame_interval, [this] { return m_stopped; });
    }
}

} // namespace kelvor::cli
