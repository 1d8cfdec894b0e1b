/*
 * Keeps URLs in call order under one mutex instead of opening them; while a failure text is set,
 * open returns that text and records nothing.
 */
#include "platform/fake/recording_url_opener.hpp"

namespace kelvor::platform::fake {

Status RecordingUrlOpener::open(const std::string& url) {
    std::lock_guard lock(m_mutex);
    if (m_failure) {
        return fail(*m_failure);
    }
    m_opened.push_back(url);
    return {};
}

std::vector<std::string> RecordingUrlOpener::opened() const {
    std::lock_guard lock(m_mutex);
    return m_opened;
}

void RecordingUrlOpener::fail_with(std::optional<std::string> text) {
    std::lock_guard lock(m_mutex);
    m_failure = std::move(text);
}

} // namespace kelvor::platform::fake
