#include "platform/os_error.hpp"

#include <windows.h>

#include "platform/windows/system_message.hpp"
#include "platform/windows/wide.hpp"

namespace kelvor::platform {

std::wstring system_message(DWORD code, HMODULE module) {
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    if (module != nullptr) {
        flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message;
    if (length > 0 && buffer != nullptr) {
        message.assign(buffer, length);
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    // System messages end with a line break, which has no place inside a one-line message.
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    return message;
}

std::string os_error_text(int code) {
    return narrow(system_message(static_cast<DWORD>(code))) + " (os error " + std::to_string(code) + ")";
}

// Must run before any other system call, which could overwrite the thread's last error.
std::string last_os_error_text() {
    return os_error_text(static_cast<int>(GetLastError()));
}

} // namespace kelvor::platform
