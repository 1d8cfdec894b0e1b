/*
 * Answers questions about the machine for the rest of the program: environment variables, whether
 * a path names something that can be run, and whether a directory can be reached. Narrow text is
 * widened on the way in, and system failures come back as no value, false or a failed status. File
 * checks open a handle first and ask the handle, so links are judged by their target. What counts
 * as a program or an absolute path is decided in windows_paths; the code here gathers the facts.
 */
#include "platform/host.hpp"

#include <windows.h>

#include <vector>

#include "platform/os_error.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows_paths.hpp"

namespace kelvor::platform {

namespace {

// Surrogates must come in pairs, high then low: D83D DE00 passes, while D83D 0041 or a lone DE00
// is refused.
bool valid_utf16(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return false;
            }
            // Steps over the low half, which would otherwise be refused as a stray on the next
            // round.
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
    // Both values mean no handle: CreateFileW reports failure with INVALID_HANDLE_VALUE, other
    // calls with null.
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
    // Clears any error left by an earlier call, so that the check below sees only what this lookup
    // reported.
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
    }
    // The first call counts the terminating null, the second does not: for "abc" they return 4 and
    // then 3, so the view below ends before the null.
    std::vector<wchar_t> buffer(size);
    size = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), size);
    const std::wstring_view value(buffer.data(), size);
    // A value that is not well-formed UTF-16 is reported like a missing variable.
    if (!valid_utf16(value)) {
        return std::nullopt;
    }
    return narrow(value);
}

bool is_executable_file(const std::string& path) {
    const std::wstring wide = widen(path);
    windows_paths::FileFacts facts;
    // Opening follows every link to the file it ends at; a dangling link fails here.
    Handle file(CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (file.valid() && GetFileInformationByHandle(file.get(), &info)) {
        facts.opened = true;
        facts.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    } else if (wide.find_first_of(L"*?", wide.find_last_of(L"\\/") + 1) == std::wstring::npos) {
        // The name itself, not followed: an app execution alias cannot be opened, yet it runs. The
        // search must not read wildcards in the last component as such.
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW(wide.c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            FindClose(search);
            facts.directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            // dwReserved0 holds a reparse tag only when this attribute is set; otherwise its
            // content means nothing.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                facts.reparse_tag = found.dwReserved0;
            }
        }
    }
    return windows_paths::counts_as_program(facts);
}

bool is_absolute_path_text(std::string_view path) {
    return windows_paths::is_absolute(path);
}

// Success means that the path could be opened and that the system could give its final name; the
// name itself is not handed back.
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
    // When the buffer is too small the result is the size needed, so a long path gets a second try
    // with a larger one.
    if (size >= MAX_PATH) {
        std::vector<wchar_t> larger(size + 1);
        if (GetFinalPathNameByHandleW(directory.get(), larger.data(), size + 1, FILE_NAME_NORMALIZED) == 0) {
            return fail(last_os_error_text());
        }
    }
    return {};
}

} // namespace kelvor::platform
