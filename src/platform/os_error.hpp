#pragma once

#include <string>

namespace kelvor::platform {

// The system's message for an error code followed by " (os error N)", the form every operating-system
// failure takes in a user-facing message. On Windows the code is a Win32 error, elsewhere an errno value.
std::string os_error_text(int code);

// os_error_text of the calling thread's last error (GetLastError or errno).
std::string last_os_error_text();

} // namespace kelvor::platform
