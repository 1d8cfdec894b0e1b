/*
 * Turns Windows error codes into one-line messages that end with the number, such as "(os error
 * 2)" for code 2.
 */
#include "platform/os_error.hpp"

#include <windows.h>

#include "platform/windows/wide.hpp"

namespace kelvor::platform {

std::string os_error_text(int code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message;
    if (length > 0 && buffer != nullptr) {
        message.assign(buffer, length);
    }
    if (buffer != nullptr) {
        // FormatMessageW allocated this buffer itself, and the text has been copied by now.
        LocalFree(buffer);
    }
    // System messages end with a line break, which has no place inside a one-line message.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    return narrow(message) + " (os error " + std::to_string(code) + ")";
}

// Must run before any other system call, which could overwrite the thread's last error.
std::string last_os_error_text() {
    return os_error_text(static_cast<int>(GetLastError()));
}

} // namespace kelvor::platform
