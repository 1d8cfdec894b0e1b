#include "platform/files.hpp"

#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/file_calls.hpp"
#include "platform/windows/long_path.hpp"

// Reading, listing, folders and the configure lock. Writing a file into place and writing backups
// live in file_replace.cpp.

namespace kelvor::platform {

using file_calls::as_handle;
using file_calls::from_handle;
using file_calls::last_failure;
using file_calls::os_failure;
using file_calls::path_exists;

namespace {

// Whether the path is a symbolic link (a reparse point with the symbolic-link tag). The C++ library
// of the mingw toolchain never reports one, so the question goes to the system.
bool is_symbolic_link(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(system_form(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return false;
    }
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(system_form(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(search);
    return found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

// The final path of an open handle without the "\\?\" prefix GetFinalPathNameByHandleW adds.
std::optional<std::filesystem::path> final_path(HANDLE handle) {
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    }
    if (length == 0 || length >= buffer.size()) {
        return std::nullopt;
    }
    buffer.resize(length);
    return std::filesystem::path(plain_form(std::move(buffer)));
}

} // namespace

std::filesystem::path resolve_link(const std::filesystem::path& path) {
    if (!is_symbolic_link(path)) {
        return path;
    }
    // Opening the link follows it (a chain of links included) to the file at its end.
    const HANDLE handle =
        CreateFileW(system_form(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A link that leads nowhere is left as it is: replacing it writes a plain file in its place.
        return path;
    }
    auto target = final_path(handle);
    CloseHandle(handle);
    return target ? *target : path;
}

void remove_file_quietly(const std::filesystem::path& path) {
    DeleteFileW(system_form(path).c_str());
}

int io_error_code() {
    return ERROR_WRITE_FAULT;
}

std::string_view app_data_folder_name() {
    return "KELVOR Toolbox";
}

bool metadata_readable(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return GetFileAttributesExW(system_form(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

namespace {

// Reads an open handle to its end when it is a file on disk (no pipe, device or folder) of at most
// max_read_size bytes, and closes it. With `no_link` a reparse point is refused as well. The limit is
// also kept while reading, should the file grow meanwhile.
FileResult<std::string> read_regular(HANDLE handle, bool no_link) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return std::unexpected(std::string(not_a_regular_file));
    }
    if (!GetFileInformationByHandle(handle, &info)) {
        const DWORD code = GetLastError();
        CloseHandle(handle);
        return os_failure(code);
    }
    if (no_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(handle);
        return std::unexpected(std::string(link_on_the_way));
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        CloseHandle(handle);
        return std::unexpected(std::string(not_a_regular_file));
    }
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_read_size) {
        CloseHandle(handle);
        return std::unexpected(std::string(file_too_large));
    }
    std::string content;
    std::vector<char> buffer(65536);
    while (true) {
        DWORD count = 0;
        if (!ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) {
            const DWORD code = GetLastError();
            CloseHandle(handle);
            return os_failure(code);
        }
        if (count == 0) {
            break;
        }
        content.append(buffer.data(), count);
        if (content.size() > max_read_size) {
            CloseHandle(handle);
            return std::unexpected(std::string(file_too_large));
        }
    }
    CloseHandle(handle);
    return content;
}

} // namespace

FileResult<std::string> read_file(const std::filesystem::path& path) {
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is refused by its type below rather
    // than with the system's access error.
    const HANDLE handle =
        CreateFileW(system_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_failure();
    }
    return read_regular(handle, false);
}

FileResult<std::string> read_file_below(const std::filesystem::path& top, const std::filesystem::path& below) {
    // Each folder below `top` is opened on itself (not on what a reparse point leads to) and held open
    // without delete sharing until the file is read, so none of them can be renamed or replaced by a
    // link in the meantime.
    std::vector<HANDLE> held;
    const auto release = [&held] {
        for (const HANDLE handle : held) {
            CloseHandle(handle);
        }
    };
    std::vector<std::filesystem::path> parts(below.begin(), below.end());
    if (parts.empty()) {
        return std::unexpected(std::string(not_a_regular_file));
    }
    std::filesystem::path current = top;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        current /= parts[i];
        const HANDLE folder =
            CreateFileW(system_form(current).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (folder == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            release();
            return os_failure(code);
        }
        held.push_back(folder);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(folder, &info)) {
            const DWORD code = GetLastError();
            release();
            return os_failure(code);
        }
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            release();
            return std::unexpected(std::string(link_on_the_way));
        }
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            release();
            return std::unexpected(std::string(not_a_regular_file));
        }
    }
    current /= parts.back();
    const HANDLE handle =
        CreateFileW(system_form(current).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        release();
        return os_failure(code);
    }
    auto content = read_regular(handle, true);
    release();
    return content;
}

FileResult<std::vector<std::filesystem::path>> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(system_form(folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        return last_failure();
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") {
            entries.push_back(folder / name);
        }
    } while (FindNextFileW(search, &found));
    const DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES) {
        return os_failure(code);
    }
    return entries;
}

std::optional<std::uintmax_t> plain_file_size(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(system_form(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        return std::nullopt;
    }
    return (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool is_read_only(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(system_form(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        return true;
    }
    // The file's access rules may deny this user writing while the attribute says nothing: an open for
    // writing (which changes nothing) asks the system itself.
    const HANDLE handle =
        CreateFileW(system_form(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    CloseHandle(handle);
    return false;
}

bool is_link(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(system_form(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

FileResult<void> create_folders(const std::filesystem::path& path, bool) {
    if (auto code = detail::injected_fault(FileStep::create_folder)) {
        return os_failure(static_cast<DWORD>(*code));
    }
    // Walk up to the deepest folder that exists, then create the rest downwards. New folders inherit
    // the access rules of the profile folder they live in, which already keep other users out.
    std::vector<std::filesystem::path> missing;
    std::filesystem::path current = path;
    while (!current.empty() && !path_exists(current)) {
        missing.push_back(current);
        const auto parent = current.parent_path();
        if (parent == current) {
            break;
        }
        current = parent;
    }
    if (!current.empty() && path_exists(current) &&
        !(GetFileAttributesW(system_form(current).c_str()) & FILE_ATTRIBUTE_DIRECTORY)) {
        return os_failure(ERROR_DIRECTORY);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!CreateDirectoryW(system_form(*it).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return last_failure();
        }
    }
    return {};
}

FileResult<FolderLock> FolderLock::acquire(const std::filesystem::path& folder) {
    // A named mutex per folder: it needs no file anywhere and is released by the system when its
    // holder ends. The name comes from the folder's full path in upper case (paths compare without
    // case), hashed to stay within the length limit of object names.
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length + 1);
        length = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (length == 0 || length >= full.size()) {
        return last_failure();
    }
    full.resize(length);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) {
        full.pop_back();
    }
    CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (const wchar_t c : full) {
        hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
    }
    std::wstring name = L"Local\\KELVOR-Toolbox-configure-";
    for (int shift = 60; shift >= 0; shift -= 4) {
        name += L"0123456789abcdef"[(hash >> shift) & 0xF];
    }
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        return last_failure();
    }
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    // An abandoned mutex (its holder ended while holding it) is ours now all the same.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        const DWORD code = GetLastError();
        CloseHandle(mutex);
        return os_failure(code);
    }
    return FolderLock(from_handle(mutex));
}

void FolderLock::release() {
    if (m_handle != -1) {
        ReleaseMutex(as_handle(m_handle));
        CloseHandle(as_handle(m_handle));
        m_handle = -1;
    }
}

} // namespace kelvor::platform
