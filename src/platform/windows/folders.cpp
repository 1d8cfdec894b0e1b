/*
 * Asks the Windows shell for the user's standard folders, giving no value when it cannot name one,
 * and converts paths to and from narrow text.
 */
#include "platform/folders.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/windows/wide.hpp"

namespace kelvor::platform {

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    wchar_t* raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(hr) && raw != nullptr) {
        // The path keeps its own copy of the text, so it stays valid once the shell's buffer is
        // freed.
        folder = std::filesystem::path(std::wstring(raw));
    }
    // The buffer is the caller's to free whether or not the call succeeded.
    CoTaskMemFree(raw);
    return folder;
}

} // namespace

std::optional<std::filesystem::path> user_profile_dir() {
    return known_folder(FOLDERID_Profile);
}

std::optional<std::filesystem::path> user_data_dir() {
    // The local folder stays on this machine; it does not roam with the user's profile.
    return known_folder(FOLDERID_LocalAppData);
}

std::string path_text(const std::filesystem::path& path) {
    return narrow(path.native());
}

std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(widen(text));
}

} // namespace kelvor::platform
