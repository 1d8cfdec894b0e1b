#include "platform/files.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <restartmanager.h>

#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/time_stamp.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/long_path.hpp"
#include "platform/windows/replace_file.hpp"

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
    return GetFileAttributesW(system_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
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
// ReplaceFileW needs what only local volumes offer (merging attributes and access lists, the backup
// name); network redirectors that lack it, the share of the subsystem for Linux among them, answer
// with one of these and touch neither file. A rename over the old file is atomic there all the same.
bool replace_unsupported(DWORD code) {
    return code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION || code == ERROR_INVALID_PARAMETER ||
           code == ERROR_CALL_NOT_IMPLEMENTED;
}

bool transient_replace_error(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED ||
           code == ERROR_UNABLE_TO_REMOVE_REPLACED || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
           code == ERROR_FILE_NOT_FOUND;
}

// Another program has the file open without sharing it for deletion or writing: an editor, a virus
// scanner or the indexer. Those usually let go within a second or two, so they are waited for longer
// than the other passing errors.
bool held_open_error(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

constexpr ULONGLONG held_open_patience_ms = 2000;

// Whether a replace that failed with `code` on attempt `attempt` (0 for the first) is tried again,
// and after which pause.
bool try_again(DWORD code, int attempt, ULONGLONG elapsed_ms) {
    return held_open_error(code) ? elapsed_ms < held_open_patience_ms : attempt < 4;
}

DWORD pause_before(DWORD code, int attempt) {
    return held_open_error(code) ? static_cast<DWORD>(std::min(60 * attempt, 250)) : static_cast<DWORD>(40 * attempt);
}

// The programs the Restart Manager knows to hold `path` open, by the names it shows to people; empty
// when it cannot tell.
std::vector<std::wstring> programs_holding(const std::filesystem::path& path) {
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) {
        return {};
    }
    std::vector<std::wstring> names;
    const std::wstring file = path.wstring();
    LPCWSTR files[] = {file.c_str()};
    if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        std::vector<RM_PROCESS_INFO> found(8);
        UINT needed = 0;
        UINT count = static_cast<UINT>(found.size());
        DWORD reasons = 0;
        DWORD status = RmGetList(session, &needed, &count, found.data(), &reasons);
        if (status == ERROR_MORE_DATA) {
            found.resize(needed);
            count = needed;
            status = RmGetList(session, &needed, &count, found.data(), &reasons);
        }
        if (status == ERROR_SUCCESS) {
            for (UINT i = 0; i < count && i < found.size(); ++i) {
                std::wstring name = found[i].strAppName;
                if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
                    names.push_back(std::move(name));
                }
            }
        }
    }
    RmEndSession(session);
    return names;
}

// The failure of a file that stayed held open, with the programs that hold it where the system can
// name them.
std::string held_open_failure(DWORD code, const std::filesystem::path& path) {
    std::string failure = os_error_text(static_cast<int>(code)) + "；该文件正被其他程序占用";
    const auto names = programs_holding(path);
    if (!names.empty()) {
        failure += "（";
        for (std::size_t i = 0; i < names.size(); ++i) {
            failure += (i == 0 ? "" : "、") + path_text(std::filesystem::path(names[i]));
        }
        failure += "）";
    }
    return failure + "，请关闭后重试";
}

int system_replace_file(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    return ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
}

std::atomic<ReplaceFileFunction> g_replace_file{system_replace_file};

bool move_into_place(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(system_form(from).c_str(), system_form(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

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

void set_replace_file_function(ReplaceFileFunction function) {
    g_replace_file.store(function != nullptr ? function : system_replace_file);
}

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

void settle_interrupted_replace(const std::filesystem::path& target) {
    auto leftovers = stamped_files(target.parent_path(), "." + path_text(target.filename()) + ".", ".previous");
    // Stamps are decimal counts: the longer name is the later one, and equal lengths compare as text.
    std::sort(leftovers.begin(), leftovers.end(), [](const auto& a, const auto& b) {
        const auto x = a.filename().wstring();
        const auto y = b.filename().wstring();
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    // Without REPLACE_EXISTING the move never takes the place of a target that exists after all.
    if (!leftovers.empty() && !path_exists(target) &&
        MoveFileExW(system_form(leftovers.back()).c_str(), system_form(target).c_str(), MOVEFILE_WRITE_THROUGH)) {
        leftovers.pop_back();
    }
    if (!path_exists(target)) {
        return; // the old content stays where it is rather than be lost
    }
    for (const auto& leftover : leftovers) {
        remove_file_quietly(leftover);
    }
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

namespace {

// Gives an open file an access list of its own: full control for the current user and for SYSTEM,
// nothing for anyone else, and nothing inherited from the folder (a profile's folders may be shared
// with other accounts or administrators). Backups hold API keys in the clear.
FileResult<void> restrict_to_owner(HANDLE file) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return last_failure();
    }
    DWORD needed = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<std::uint8_t> user(needed > 0 ? needed : sizeof(TOKEN_USER));
    const bool got = GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &needed);
    const DWORD token_error = GetLastError();
    CloseHandle(token);
    if (!got) {
        return os_failure(token_error);
    }
    const PSID user_sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    std::vector<std::uint8_t> system(SECURITY_MAX_SID_SIZE);
    DWORD system_size = static_cast<DWORD>(system.size());
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &system_size)) {
        return last_failure();
    }
    const PSID system_sid = system.data();
    const DWORD acl_size = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + GetLengthSid(user_sid) +
                           GetLengthSid(system_sid);
    std::vector<std::uint8_t> buffer(acl_size);
    auto* acl = reinterpret_cast<PACL>(buffer.data());
    if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user_sid) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, system_sid)) {
        return last_failure();
    }
    const DWORD set =
        SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, acl, nullptr);
    if (set != ERROR_SUCCESS) {
        return os_failure(set);
    }
    return {};
}

} // namespace

FileResult<void> write_backup_file(const std::filesystem::path& path, std::string_view bytes) {
    if (auto code = detail::injected_fault(FileStep::backup_copy)) {
        return os_failure(static_cast<DWORD>(*code));
    }
    // The bytes go to a temporary file beside the backup and reach its name only once they are all on
    // disk: a write cut short leaves a temporary file (swept by the next writer), never a partial backup.
    const auto temporary =
        path.parent_path() / (L"." + path.filename().wstring() + L"." +
                              path_from_text(time_stamp::nanoseconds_since_epoch()).wstring() + L".tmp");
    const HANDLE handle = CreateFileW(system_form(temporary).c_str(), GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_failure();
    }
    auto written = restrict_to_owner(handle);
    if (written) {
        written = write_all(handle, bytes);
    }
    if (written && !FlushFileBuffers(handle)) {
        written = last_failure();
    }
    CloseHandle(handle);
    // Without REPLACE_EXISTING the move never takes the place of a file of that name.
    if (written && !MoveFileExW(system_form(temporary).c_str(), system_form(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
        written = last_failure();
    }
    if (!written) {
        DeleteFileW(system_form(temporary).c_str());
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
        CreateFileW(system_form(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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
        DeleteFileW(system_form(m_path).c_str());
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
    // ReplaceFileW moves the old file to this name first when it is given; without it, some of its
    // failures (1176, 1177) leave the old file deleted or under an unknown name.
    const auto backup =
        target.parent_path() / (L"." + target.filename().wstring() + L"." +
                                path_from_text(time_stamp::nanoseconds_since_epoch()).wstring() + L".previous");
    DWORD code = ERROR_SUCCESS;
    const ULONGLONG started = GetTickCount64();
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            Sleep(pause_before(code, attempt));
        }
        if (!path_exists(target)) {
            if (move_into_place(m_path, target)) {
                m_owned = false;
                return {};
            }
            code = GetLastError();
        } else if (g_replace_file.load()(system_form(target).c_str(), system_form(m_path).c_str(),
                                         system_form(backup).c_str())) {
            m_owned = false;
            remove_file_quietly(backup);
            return {};
        } else {
            code = GetLastError();
            if (replace_unsupported(code) && path_exists(target) && path_exists(m_path) &&
                move_into_place(m_path, target)) {
                m_owned = false;
                remove_file_quietly(backup);
                return {};
            }
            // After a failure the target path may hold nothing: the old file moved to the backup name
            // (1177) or gone while the new one kept its temporary name (1176). The new content is put
            // in place when it can be, else the old content is put back.
            if (!path_exists(target) && path_exists(m_path) && move_into_place(m_path, target)) {
                m_owned = false;
                remove_file_quietly(backup);
                return {};
            }
            if (!path_exists(target) && path_exists(backup)) {
                move_into_place(backup, target);
            }
            if (path_exists(target)) {
                remove_file_quietly(backup);
            }
        }
        if (!transient_replace_error(code) || !path_exists(target) || !path_exists(m_path) ||
            !try_again(code, attempt, GetTickCount64() - started)) {
            break;
        }
    }
    if (!path_exists(target)) {
        // Neither file could be moved into place: the target path is empty, this file may hold the only
        // copy of the new content and the backup name the only copy of the old. Both stay where they
        // are, and the message says where.
        m_owned = false;
        std::string failure = os_error_text(static_cast<int>(code));
        if (path_exists(m_path)) {
            failure += "；新内容保留在 " + path_text(m_path);
        }
        if (path_exists(backup)) {
            failure += "；原内容保留在 " + path_text(backup);
        }
        return std::unexpected(std::move(failure));
    }
    discard();
    if (held_open_error(code)) {
        return std::unexpected(held_open_failure(code, target));
    }
    return os_failure(code);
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

FolderLock::FolderLock(FolderLock&& other) noexcept : m_handle(other.m_handle) {
    other.m_handle = -1;
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        release();
        m_handle = other.m_handle;
        other.m_handle = -1;
    }
    return *this;
}

FolderLock::~FolderLock() {
    release();
}

void FolderLock::release() {
    if (m_handle != -1) {
        ReleaseMutex(as_handle(m_handle));
        CloseHandle(as_handle(m_handle));
        m_handle = -1;
    }
}

} // namespace kelvor::platform
