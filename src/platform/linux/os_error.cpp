#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace kelvor::platform {

std::string os_error_text(int code) {
    char buffer[256] = {};
    // The GNU strerror_r returns the message, which may or may not be the buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() {
    return os_error_text(errno);
}

} // namespace kelvor::platform
