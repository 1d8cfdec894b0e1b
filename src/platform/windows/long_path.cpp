#include "platform/windows/long_path.hpp"

#include <windows.h>

namespace kelvor::platform {

std::wstring system_form(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    // CreateDirectoryW's limit is the lowest: room for an 8.3 file name below the folder.
    constexpr std::size_t plain_limit = MAX_PATH - 12;
    // The limit works out at 260 - 12 = 248 characters.
    if (text.size() < plain_limit || text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) {
        return text;
    }
    std::wstring full(text.size() + MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // A result that does not fit is the size needed, so the call is repeated once.
    if (length >= full.size()) {
        full.resize(length + 1);
        length = GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (length == 0 || length >= full.size()) {
        return text;
    }
    full.resize(length);
    if (full.starts_with(L"\\\\")) {
        // Dropping the two leading backslashes turns "\\server\share" into "\\?\UNC\server\share".
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
        return L"\\\\?\\" + full;
    }
    return text;
}

std::wstring plain_form(std::wstring path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) {
        return L"\\\\" + path.substr(8);
    }
    const bool drive_follows = path.size() >= 7 && path.starts_with(L"\\\\?\\") && path[5] == L':' &&
                               path[6] == L'\\' &&
                               ((path[4] >= L'A' && path[4] <= L'Z') || (path[4] >= L'a' && path[4] <= L'z'));
    if (drive_follows) {
        return path.substr(4);
    }
    return path;
}

} // namespace kelvor::platform
