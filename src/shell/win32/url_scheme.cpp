#include "shell/win32/url_scheme.hpp"

#include <windows.h>

#include <optional>

namespace kelvor::shell::win32 {

namespace {

constexpr const wchar_t* scheme_key = L"Software\\Classes\\plexuna";
constexpr const wchar_t* command_key = L"Software\\Classes\\plexuna\\shell\\open\\command";
constexpr const wchar_t* icon_key = L"Software\\Classes\\plexuna\\DefaultIcon";

std::optional<std::wstring> read_default(const wchar_t* key) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, key, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

bool write_string(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(), bytes) == ERROR_SUCCESS;
}

} // namespace

std::wstring scheme_open_command(const std::wstring& executable) {
    return L"\"" + executable + L"\" \"%1\"";
}

bool register_url_scheme(const std::wstring& executable) {
    const std::wstring command = scheme_open_command(executable);
    if (read_default(command_key) == command && read_default(scheme_key) == L"URL:plexuna") {
        return false;
    }
    // The command goes last: until it is written, a link still starts the program registered before.
    return write_string(scheme_key, nullptr, L"URL:plexuna") && write_string(scheme_key, L"URL Protocol", L"") &&
           write_string(icon_key, nullptr, L"\"" + executable + L"\",0") && write_string(command_key, nullptr, command);
}

} // namespace kelvor::shell::win32
