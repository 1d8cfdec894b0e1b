/*
 * Answers questions about the running Windows system for callers that hold UTF-8 text: environment
 * variables, the search path, whether a path can be run, and what console output says. Paths and
 * names are widened before a system call, and results come back through narrow. Text from the
 * environment or the registry must first pass valid_utf16, so broken text counts as no value.
 * Refreshing the search path changes the environment of the whole process, which later lookups of
 * PATH then see. The two program checks build on each other: the one that reads file content falls
 * back on the one that looks only at attributes and reparse tags.
 */
#include "platform/host.hpp"

#include <windows.h>

#include <vector>

#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows_paths.hpp"

namespace kelvor::platform {

namespace {

// Accepts a high surrogate only with a low one right after it, and a low one only in that place.
// D83D DE00 passes as one pair, while D83D at the end of the text or DE00 on its own fails.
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

} // namespace

HostOs host_os() {
    return HostOs::windows;
}

std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = widen(name);
    // Cleared first because a size of 0 is told apart by the last error alone: a stale
    // ERROR_ENVVAR_NOT_FOUND would make an empty variable look unset.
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

namespace {

// A Path value of the registry, expanded when it is REG_EXPAND_SZ; nothing when it cannot be read.
std::optional<std::wstring> registry_path(HKEY root, const wchar_t* key) {
    DWORD type = 0;
    DWORD size = 0;
    // RRF_NOEXPAND keeps the stored text and its real type, on which the choice to expand below
    // depends. This first call only asks for the size in bytes.
    if (RegGetValueW(root, key, L"Path", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The size is in bytes: 20 bytes give 10 characters plus a spare one, so 22 bytes are offered
    // to the second call.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(root, key, L"Path", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, value.data(),
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Cuts the terminator and the spare characters, which would otherwise end up inside the merged
    // path.
    value.resize(wcsnlen(value.data(), value.size()));
    if (type != REG_EXPAND_SZ) {
        return value;
    }
    const DWORD needed = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
    if (needed == 0) {
        return value;
    }
    std::wstring expanded(needed, L'\0');
    const DWORD written = ExpandEnvironmentStringsW(value.c_str(), expanded.data(), needed);
    if (written == 0 || written > needed) {
        return value;
    }
    // The count returned includes the terminating null, hence one less. Where expanding fails, the
    // unexpanded text is returned instead.
    expanded.resize(written - 1);
    return expanded;
}

} // namespace

std::optional<std::string> refresh_search_path() {
    const auto machine =
        registry_path(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
    const auto user = registry_path(HKEY_CURRENT_USER, L"Environment");
    if (!machine && !user) {
        return std::nullopt;
    }
    // Both parts are checked before anything is merged, so one malformed value leaves the PATH of
    // the process untouched.
    for (const auto* part : {&machine, &user}) {
        if (*part && !valid_utf16(**part)) {
            return std::nullopt;
        }
    }
    const std::string merged = windows_paths::merge_search_path(
        machine ? narrow(*machine) : "", user ? narrow(*user) : "", environment_variable("PATH").value_or(""));
    SetEnvironmentVariableW(L"PATH", widen(merged).c_str());
    return merged;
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
            // dwReserved0 holds a reparse tag only when this attribute is set.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                facts.reparse_tag = found.dwReserved0;
            }
        }
    }
    return windows_paths::counts_as_program(facts);
}

// Decides line by line, since programs sharing a console may mix encodings. A line that utf8_lossy
// leaves unchanged is kept; another is decoded with the code page, so a lone byte 0x82 under page
// 850 becomes é. Without a given page the system's OEM page is used.
std::string console_output_text(std::string_view bytes, std::optional<unsigned> code_page) {
    const UINT page = code_page ? *code_page : GetOEMCP();
    std::string decoded;
    decoded.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        const std::string_view line = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1);
        bytes.remove_prefix(line.size());
        std::string as_utf8 = text::utf8_lossy(line);
        // MultiByteToWideChar takes its length as an int, so a longer line keeps its lossy form.
        if (as_utf8 == line || line.size() > 0x7fffffff) {
            decoded += as_utf8;
            continue;
        }
        const int size = static_cast<int>(line.size());
        const int wide_size = MultiByteToWideChar(page, 0, line.data(), size, nullptr, 0);
        // A page the system cannot convert from also ends here, and the line keeps its lossy text.
        if (wide_size <= 0) {
            decoded += as_utf8;
            continue;
        }
        std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
        MultiByteToWideChar(page, 0, line.data(), size, wide.data(), wide_size);
        decoded += narrow(wide);
    }
    return decoded;
}

bool is_program_image(const std::string& path) {
    const std::wstring wide = widen(path);
    Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        // An app execution alias cannot be opened; is_executable_file knows it by its reparse tag.
        return GetLastError() != ERROR_FILE_NOT_FOUND && is_executable_file(path) &&
               windows_paths::extension(path) == "exe";
    }
    char magic[2] = {};
    DWORD read = 0;
    // The type is checked before reading, so a pipe or device is never read from. A file shorter
    // than two bytes reads successfully but fails the count.
    return GetFileType(file.get()) == FILE_TYPE_DISK && ReadFile(file.get(), magic, 2, &read, nullptr) && read == 2 &&
           magic[0] == 'M' && magic[1] == 'Z';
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
    // A result this large is the size needed, not a failure, so the call is repeated with enough
    // room. The path itself is dropped: only whether the system can name it matters.
    if (size >= MAX_PATH) {
        std::vector<wchar_t> larger(size + 1);
        if (GetFinalPathNameByHandleW(directory.get(), larger.data(), size + 1, FILE_NAME_NORMALIZED) == 0) {
            return fail(last_os_error_text());
        }
    }
    return {};
}

} // namespace kelvor::platform
