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
#include "platform/windows/file_calls.hpp"
#include "platform/windows/long_path.hpp"
#include "platform/windows/replace_file.hpp"

// Writing a file into place (a new file beside the target, then ReplaceFileW with its retries and
// its recovery), settling a replace that was cut short, and backups readable by their owner alone.

namespace kelvor::platform {

using file_calls::as_handle;
using file_calls::from_handle;
using file_calls::last_failure;
using file_calls::os_failure;
using file_calls::path_exists;

namespace {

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

// ReplaceFileW needs what only local volumes offer (merging attributes and access lists, the backup
// name); network redirectors that lack it, the share of the subsystem for Linux among them, answer
// with one of these and touch neither file. A rename over the old file is atomic there all the same.
bool replace_unsupported(DWORD code) {
    return code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION || code == ERROR_INVALID_PARAMETER ||
           code == ERROR_CALL_NOT_IMPLEMENTED;
}

// Errors that another program holding the file open for a moment can cause (a virus scanner, an
// indexer, an editor saving the file): worth a few more tries before giving up.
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

} // namespace

void set_replace_file_function(ReplaceFileFunction function) {
    g_replace_file.store(function != nullptr ? function : system_replace_file);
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

} // namespace kelvor::platform
