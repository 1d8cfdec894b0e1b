/*
 * Keeps the session's bytes in one file under the user's data folder and refuses a file that
 * another account owns. read() opens the file and makes its checks on that open handle;
 * problem_of() compares the owner with the user this process runs as. write() runs the same owner
 * check on an existing file, fills a new file beside it and moves that over the old one. A failure
 * comes back as text inside the result, so callers need no GetLastError of their own.
 */
#include "platform/windows/session_file.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "core/time_stamp.hpp"
#include "platform/credential_store.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/long_path.hpp"
#include "platform/windows/process_identity.hpp"
#include "platform/windows/wide.hpp"

namespace kelvor::platform::session_file {

namespace {

namespace fs = std::filesystem;

// Takes the code as an argument because cleanup calls such as LocalFree or CloseHandle can change
// the thread's last error; callers save it first.
std::unexpected<std::string> os_failure(DWORD code) {
    return std::unexpected(os_error_text(static_cast<int>(code)));
}

std::string shown(const fs::path& file) {
    return "会话文件 " + narrow(file.native());
}

// Why an open file may not be taken as this user's session: it belongs to someone else (another user
// or an administrator could have put it there), or nothing.
FileResult<std::optional<std::string>> problem_of(HANDLE file, const fs::path& path) {
    const auto me = process_user_sid(GetCurrentProcess());
    if (!me) {
        return os_failure(GetLastError());
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // GetSecurityInfo returns its error code directly, so the status is used here and not
    // GetLastError. On success `owner` points into `descriptor`, which is why LocalFree comes only
    // after EqualSid.
    const DWORD status = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                         nullptr, &descriptor);
    if (status != ERROR_SUCCESS) {
        return os_failure(status);
    }
    std::optional<std::string> problem;
    // A file without an owner is refused like one with a foreign owner.
    if (owner == nullptr || !EqualSid(owner, const_cast<char*>(me->data()))) {
        problem = shown(path) + " 不属于当前用户，已拒绝使用";
    }
    LocalFree(descriptor);
    return problem;
}

// For "session.json" this gives ".session.json.<nanoseconds>.tmp" in the same folder. Staying in
// that folder keeps the later move on one volume, where it is a plain rename.
std::wstring temporary_name(const fs::path& file) {
    return (file.parent_path() /
            (L"." + file.filename().wstring() + L"." + widen(time_stamp::nanoseconds_since_epoch()) + L".tmp"))
        .wstring();
}

} // namespace

std::optional<fs::path> path() {
    const auto local = user_data_dir();
    if (!local) {
        return std::nullopt;
    }
    return *local / L"KELVOR Toolbox" / L"session.json";
}

// Nothing comes back when the user's SID cannot be read or turned into text; write() then stops
// before it creates a file.
std::optional<std::wstring> owner_only_descriptor() {
    const auto me = process_user_sid(GetCurrentProcess());
    const auto me_text = me ? sid_text(*me) : std::nullopt;
    if (!me_text) {
        return std::nullopt;
    }
    return L"O:" + *me_text + L"D:P(A;;FA;;;" + *me_text + L")";
}

// The result has two layers: the outer error means the check could not be made, the inner text
// means the file is refused. READ_CONTROL is enough to read the owner, and full sharing lets the
// open succeed beside other users of the file. A missing file is an error here, unlike in read().
FileResult<std::optional<std::string>> access_problem(const fs::path& file) {
    const Handle handle(CreateFileW(system_form(file).c_str(), READ_CONTROL,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) {
        return os_failure(GetLastError());
    }
    return problem_of(handle.get(), file);
}

// An empty optional means there is no file, while an empty string means the file exists with no
// bytes. The attributes, owner, size and content all come from one handle, so they describe the
// same file. It shares reading only, so nobody can open the file for writing or deletion meanwhile
// and the size still holds when the bytes are read.
FileResult<std::optional<std::string>> read(const fs::path& file) {
    // A link (any reparse point) is opened as itself and refused: it could lead to another's file.
    const Handle handle(CreateFileW(system_form(file).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return std::optional<std::string>();
        }
        return os_failure(code);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) {
        return os_failure(GetLastError());
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return std::unexpected(shown(file) + " 不是普通文件，已拒绝使用");
    }
    auto problem = problem_of(handle.get(), file);
    if (!problem) {
        return std::unexpected(std::move(problem.error()));
    }
    if (*problem) {
        return std::unexpected(std::move(**problem));
    }
    // The high half must be checked too: a file of 4 GiB plus 10 bytes has a low half of 10. Doing
    // this before the buffer is made bounds the allocation; exactly max_secret_bytes is still
    // accepted.
    if (info.nFileSizeHigh != 0 || info.nFileSizeLow > max_secret_bytes) {
        return std::unexpected(shown(file) + " 超过 " + std::to_string(max_secret_bytes) + " 字节，已拒绝使用");
    }
    std::string bytes(info.nFileSizeLow, '\0');
    DWORD done = 0;
    if (!bytes.empty() && (!ReadFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) ||
                           done != bytes.size())) {
        return os_failure(GetLastError());
    }
    return std::optional<std::string>(std::move(bytes));
}

FileResult<void> write(const fs::path& file, std::string_view bytes) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) {
        return std::unexpected("无法创建会话文件夹 " + narrow(file.parent_path().native()) + "：" + error.message());
    }
    // On a first write there is no owner to check, and access_problem() would report the missing
    // file as a failure.
    if (GetFileAttributesW(system_form(file).c_str()) != INVALID_FILE_ATTRIBUTES) {
        auto problem = access_problem(file);
        if (!problem) {
            return std::unexpected(std::move(problem.error()));
        }
        if (*problem) {
            return std::unexpected(std::move(**problem));
        }
    }
    // Owned by this user, a protected DACL (nothing inherited from LocalAppData), one entry: the user.
    const auto sddl = owner_only_descriptor();
    if (!sddl) {
        return os_failure(GetLastError());
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return os_failure(GetLastError());
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    const std::wstring temporary = temporary_name(file);
    // CREATE_NEW fails if the name is taken. That matters because the descriptor is applied only
    // to a file being created and would be ignored for an existing one.
    HANDLE raw = CreateFileW(system_form(temporary).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    // Saved before LocalFree, which may overwrite it.
    const DWORD create_error = GetLastError();
    LocalFree(descriptor);
    if (raw == INVALID_HANDLE_VALUE) {
        return os_failure(create_error);
    }
    bool written = false;
    DWORD failure_code = 0;
    {
        // The handle shares nothing, so the file must be closed before it can be moved; the
        // block's end does that. The error code is read inside the block, before closing can
        // change it.
        const Handle handle(raw);
        DWORD done = 0;
        // An empty session skips WriteFile but is still flushed. The flush puts the content on
        // disk before the file takes the real name.
        written = (bytes.empty() ||
                   (WriteFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                    done == bytes.size())) &&
                  FlushFileBuffers(handle.get());
        failure_code = GetLastError();
    }
    // The new file takes the old one's place in one step; it keeps its own descriptor.
    if (written && MoveFileExW(system_form(temporary).c_str(), system_form(file).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    // Here the move failed, so its code replaces the one from writing. Either way the code is held
    // before DeleteFileW below can change it.
    if (written) {
        failure_code = GetLastError();
    }
    DeleteFileW(system_form(temporary).c_str());
    return os_failure(failure_code);
}

// True means a file was deleted, false that there was none, so removing twice is no error.
FileResult<bool> remove(const fs::path& file) {
    if (DeleteFileW(system_form(file).c_str())) {
        return true;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return false;
    }
    return os_failure(code);
}

} // namespace kelvor::platform::session_file
