#include "platform/files.hpp"

#include <windows.h>

#include <vector>

#include "platform/os_error.hpp"

namespace kelvor::platform {

namespace {

std::unexpected<std::string> os_failure(DWORD code) {
    return std::unexpected(os_error_text(static_cast<int>(code)));
}

std::unexpected<std::string> last_failure() {
    return os_failure(GetLastError());
}

HANDLE as_handle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

std::intptr_t from_handle(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

bool path_exists(const std::filesystem::path& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

FileResult<void> write_all(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
            return last_failure();
        }
        bytes.remove_prefix(written);
    }
    return {};
}

// Errors that another program holding the file open for a moment can cause (a virus scanner, an
// indexer, an editor saving the file): worth a few more tries before giving up.
bool transient_replace_error(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED ||
           code == ERROR_UNABLE_TO_REMOVE_REPLACED || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
           code == ERROR_FILE_NOT_FOUND;
}

} // namespace

int io_error_code() {
    return ERROR_WRITE_FAULT;
}

std::string_view app_data_folder_name() {
    return "KELVOR Toolbox";
}

bool metadata_readable(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0;
}

FileResult<std::string> read_file(const std::filesystem::path& path) {
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_failure();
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
    }
    CloseHandle(handle);
    return content;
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
    if (!current.empty() && path_exists(current) && !(GetFileAttributesW(current.c_str()) & FILE_ATTRIBUTE_DIRECTORY)) {
        return os_failure(ERROR_DIRECTORY);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!CreateDirectoryW(it->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return last_failure();
        }
    }
    return {};
}

FileResult<void> write_backup_file(const std::filesystem::path& path, std::string_view bytes) {
    if (auto code = detail::injected_fault(FileStep::backup_copy)) {
        return os_failure(static_cast<DWORD>(*code));
    }
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_failure();
    }
    auto written = write_all(handle, bytes);
    if (written && !FlushFileBuffers(handle)) {
        written = last_failure();
    }
    CloseHandle(handle);
    if (!written) {
        DeleteFileW(path.c_str());
    }
    return written;
}

FileResult<NewFile> NewFile::create(const std::filesystem::path& path, const std::optional<std::filesystem::path>&) {
    if (auto code = detail::injected_fault(FileStep::temporary_file)) {
        return os_failure(static_cast<DWORD>(*code));
    }
    // The new file inherits the folder's access rules; when it replaces a file, ReplaceFileW carries
    // the old file's attributes and access rules over to it.
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_failure();
    }
    return NewFile(path, from_handle(handle));
}

NewFile::NewFile(NewFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_handle(other.m_handle), m_owned(other.m_owned) {
    other.m_handle = -1;
    other.m_owned = false;
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        discard();
        m_path = std::move(other.m_path);
        m_handle = other.m_handle;
        m_owned = other.m_owned;
        other.m_handle = -1;
        other.m_owned = false;
    }
    return *this;
}

NewFile::~NewFile() {
    discard();
}

void NewFile::close() {
    if (m_handle != -1) {
        CloseHandle(as_handle(m_handle));
        m_handle = -1;
    }
}

void NewFile::discard() {
    close();
    if (m_owned) {
        DeleteFileW(m_path.c_str());
        m_owned = false;
    }
}

FileResult<void> NewFile::write(std::string_view bytes) {
    if (auto code = detail::injected_fault(FileStep::write)) {
        return os_failure(static_cast<DWORD>(*code));
    }
    return write_all(as_handle(m_handle), bytes);
}

FileResult<void> NewFile::flush() {
    if (auto code = detail::injected_fault(FileStep::flush)) {
        return os_failure(static_cast<DWORD>(*code));
    }
    if (!FlushFileBuffers(as_handle(m_handle))) {
        return last_failure();
    }
    return {};
}

void NewFile::keep() {
    m_owned = false;
}

FileResult<void> NewFile::replace(const std::filesystem::path& target) {
    if (auto code = detail::injected_fault(FileStep::replace)) {
        discard();
        return os_failure(static_cast<DWORD>(*code));
    }
    // The handle is closed first: the replacing calls open the file themselves.
    close();
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0) {
            Sleep(40 * attempt);
        }
        BOOL done = FALSE;
        if (path_exists(target)) {
            done = ReplaceFileW(target.c_str(), m_path.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                nullptr);
        } else {
            done = MoveFileExW(m_path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        }
        if (done) {
            m_owned = false;
            return {};
        }
        code = GetLastError();
        if (!transient_replace_error(code)) {
            break;
        }
    }
    discard();
    return os_failure(code);
}

FileResult<FileLock> FileLock::acquire(const std::filesystem::path& lock_file) {
    const HANDLE handle = CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_failure();
    }
    OVERLAPPED where{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &where)) {
        const DWORD code = GetLastError();
        CloseHandle(handle);
        return os_failure(code);
    }
    return FileLock(from_handle(handle));
}

FileLock::FileLock(FileLock&& other) noexcept : m_handle(other.m_handle) {
    other.m_handle = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        this->~FileLock();
        m_handle = other.m_handle;
        other.m_handle = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (m_handle != -1) {
        OVERLAPPED where{};
        UnlockFileEx(as_handle(m_handle), 0, MAXDWORD, MAXDWORD, &where);
        CloseHandle(as_handle(m_handle));
        m_handle = -1;
    }
}

} // namespace kelvor::platform
