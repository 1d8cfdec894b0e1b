#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/url_opener.hpp"

namespace kelvor::platform::fake {

// A URL opener that only remembers what it was asked to open (tests play the browser themselves), or
// fails with a given text.
class RecordingUrlOpener final : public UrlOpener {
public:
    Status open(const std::string& url) override;

    std::vector<std::string> opened() const;
    void fail_with(std::optional<std::string> text);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_opened;
    std::optional<std::string> m_failure;
};

} // namespace kelvor::platform::fake
