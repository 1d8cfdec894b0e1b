#include "platform/host.hpp"

#include <windows.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows_paths.hpp"

namespace kelvor::platform {

namespace {

bool valid_utf16(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return false;
            }
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) {
            CloseHandle(m_handle);
        }
    }
    bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

} // namespace

HostOs host_os() {
    return HostOs::windows;
}

std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = widen(name);
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
    }
    std::vector<wchar_t> buffer(size);
    size = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), size);
    const std::wstring_view value(buffer.data(), size);
    if (!valid_utf16(value)) {
        return std::nullopt;
    }
    return narrow(value);
}

bool is_executable_file(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(std::filesystem::path(widen(path)), error);
    if (!error) {
        return std::filesystem::is_regular_file(status);
    }
    // App execution aliases (wt.exe, winget.exe under WindowsApps) are reparse points that cannot be
    // followed by opening them, yet they run; the link itself then counts.
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool is_absolute_path_text(std::string_view path) {
    return windows_paths::is_absolute(path);
}

Status resolve_directory(const std::string& path) {
    // Directories open only with backup semantics.
    Handle directory(CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!directory.valid()) {
        return fail(last_os_error_text());
    }
    wchar_t buffer[MAX_PATH];
    DWORD size = GetFinalPathNameByHandleW(directory.get(), buffer, MAX_PATH, FILE_NAME_NORMALIZED);
    if (size == 0) {
        return fail(last_os_error_text());
    }
    if (size >= MAX_PATH) {
        std::vector<wchar_t> larger(size + 1);
        if (GetFinalPathNameByHandleW(directory.get(), larger.data(), size + 1, FILE_NAME_NORMALIZED) == 0) {
            return fail(last_os_error_text());
        }
    }
    return {};
}

} // namespace kelvor::platform
