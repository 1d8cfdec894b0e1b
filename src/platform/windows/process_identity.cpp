#include "platform/windows/process_identity.hpp"

#include <sddl.h>

#include "platform/windows/handle.hpp"

namespace kelvor::platform {

std::wstring program_path() {
    // The buffer grows until the path fits: a long path is cut silently, not reported as a failure.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::optional<std::string> process_user_sid(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) {
        return std::nullopt;
    }
    const Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return std::nullopt;
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    return std::string(static_cast<const char*>(sid), GetLengthSid(sid));
}

std::optional<std::wstring> sid_text(const std::string& sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(const_cast<char*>(sid.data()), &text)) {
        return std::nullopt;
    }
    std::wstring out(text);
    LocalFree(text);
    return out;
}

} // namespace kelvor::platform
