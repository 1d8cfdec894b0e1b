#pragma once

#include <memory>
#include <string>

#include "core/result.hpp"

namespace kelvor::platform {

// Opens a URL with the system's default handler (the browser for https).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Returns once the handler has been asked to open the URL; the failure's message is the system's
    // description of why it could not be started.
    virtual Status open(const std::string& url) = 0;
};

std::unique_ptr<UrlOpener> make_system_url_opener();

} // namespace kelvor::platform
