#pragma once

#include <memory>

namespace kelvor::platform {

// Opens a URL with the system's default handler (the browser for https).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
};

std::unique_ptr<UrlOpener> make_system_url_opener();

} // namespace kelvor::platform
