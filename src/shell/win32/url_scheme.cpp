/*
 * Compares the current user's link registration in the registry with what this executable needs,
 * and rewrites it only when something differs. Registration first lists the verbs and the parts
 * under "open", then checks the command, the scheme's text and any foreign leftovers. Leftovers
 * are removed before the new values are written. All access goes through HKEY_CURRENT_USER, so no
 * other user's registration is touched.
 */
#include "shell/win32/url_scheme.hpp"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

namespace kelvor::shell::win32 {

namespace {

constexpr const wchar_t* scheme_key = L"Software\\Classes\\plexuna";
constexpr const wchar_t* command_key = L"Software\\Classes\\plexuna\\shell\\open\\command";
constexpr const wchar_t* icon_key = L"Software\\Classes\\plexuna\\DefaultIcon";
constexpr const wchar_t* verbs_key = L"Software\\Classes\\plexuna\\shell";
constexpr const wchar_t* open_key = L"Software\\Classes\\plexuna\\shell\\open";

std::optional<std::wstring> read_default(const wchar_t* key) {
    DWORD size = 0;
    // The first call passes no buffer and only learns the size in bytes; a missing value or one of
    // another type ends here as nullopt.
    if (RegGetValueW(HKEY_CURRENT_USER, key, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, key, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The reported size counts the terminating NUL, which would make comparisons with plain
    // strings fail. For an 11-character text it is 24 bytes, giving 12 characters before this cut
    // and 11 after.
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

bool write_string(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    // REG_SZ data is measured in bytes and must include the terminating NUL, hence the extra
    // character.
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(), bytes) == ERROR_SUCCESS;
}

// The names of the subkeys of an HKCU key; empty when it does not exist.
std::vector<std::wstring> subkeys(const wchar_t* key) {
    std::vector<std::wstring> names;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return names;
    }
    // A registry key name has at most 255 characters, so this holds any of them with its NUL.
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        // The call overwrites the length with that of the name it found, so it must be reset to
        // the full capacity each round.
        DWORD length = static_cast<DWORD>(std::size(name));
        if (RegEnumKeyExW(opened, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, length);
    }
    RegCloseKey(opened);
    return names;
}

// A null name asks for the key's default value.
bool has_value(const wchar_t* key, const wchar_t* name) {
    return RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// What another handler may have left that would take plexuna: links from our open command: a
// DelegateExecute value (Explorer then starts a COM handler instead of the command), a default verb
// other than "open", other verbs, or a DDE conversation under "open".
bool foreign_handler_left(const std::vector<std::wstring>& verbs, const std::vector<std::wstring>& open_parts) {
    // Registry key names ignore case, so a verb stored as "Open" still counts as ours.
    const bool other_verb = std::any_of(verbs.begin(), verbs.end(),
                                        [](const std::wstring& verb) { return _wcsicmp(verb.c_str(), L"open") != 0; });
    const bool other_part = std::any_of(open_parts.begin(), open_parts.end(), [](const std::wstring& part) {
        return _wcsicmp(part.c_str(), L"command") != 0;
    });
    return has_value(command_key, L"DelegateExecute") || has_value(verbs_key, nullptr) || other_verb || other_part;
}

void remove_foreign_handler() {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, command_key, L"DelegateExecute");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, verbs_key, nullptr);
    // The names are collected and the key closed before the first deletion, so deleting cannot
    // shift the indexes of a running enumeration.
    for (const auto& verb : subkeys(verbs_key)) {
        if (_wcsicmp(verb.c_str(), L"open") != 0) {
            RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(verbs_key) + L"\\" + verb).c_str());
        }
    }
    for (const auto& part : subkeys(open_key)) {
        if (_wcsicmp(part.c_str(), L"command") != 0) {
            RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(open_key) + L"\\" + part).c_str());
        }
    }
}

} // namespace

// The quotes keep a path with spaces, and the link, as one argument each: C:\My Apps\k.exe gives
// "C:\My Apps\k.exe" "%1".
std::wstring scheme_open_command(const std::wstring& executable) {
    return L"\"" + executable + L"\" \"%1\"";
}

bool register_url_scheme(const std::wstring& executable) {
    const std::wstring command = scheme_open_command(executable);
    const bool leftovers = foreign_handler_left(subkeys(verbs_key), subkeys(open_key));
    // A missing value reads as nullopt and never equals the expected text, so a first run goes on
    // to write. False here means nothing needed writing; a failed write below gives the same
    // answer.
    if (read_default(command_key) == command && read_default(scheme_key) == L"URL:plexuna" && !leftovers) {
        return false;
    }
    if (leftovers) {
        remove_foreign_handler();
    }
    // The command goes last: until it is written, a link still starts the program registered before.
    return write_string(scheme_key, nullptr, L"URL:plexuna") && write_string(scheme_key, L"URL Protocol", L"") &&
           write_string(icon_key, nullptr, L"\"" + executable + L"\",0") && write_string(command_key, nullptr, command);
}

} // namespace kelvor::shell::win32
