#pragma once

// The few calls both halves of the Windows file layer share (files.cpp reads, lists and locks;
// file_replace.cpp writes new files into place and writes backups).

#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/os_error.hpp"
#include "platform/windows/long_path.hpp"

namespace kelvor::platform::file_calls {

inline std::unexpected<std::string> os_failure(DWORD code) {
    return std::unexpected(os_error_text(static_cast<int>(code)));
}

inline std::unexpected<std::string> last_failure() {
    return os_failure(GetLastError());
}

inline HANDLE as_handle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

inline std::intptr_t from_handle(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

inline bool path_exists(const std::filesystem::path& path) {
    return GetFileAttributesW(system_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace kelvor::platform::file_calls
