#include "shell/win32/single_instance.hpp"

#include <shellapi.h>

#include "platform/windows/wide.hpp"

namespace kelvor::shell::win32 {

namespace {

// Marks our WM_COPYDATA messages ("KVRA": KELVOR arguments).
constexpr ULONG_PTR copy_data_tag = 0x4B565241;

std::wstring current_directory() {
    std::wstring directory(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
        if (length == 0) {
            return {};
        }
        if (length < directory.size()) {
            directory.resize(length);
            return directory;
        }
        directory.resize(length);
    }
}

} // namespace

bool claim_single_instance(const wchar_t* identifier) {
    // "Local\" scopes the name to this logon session, so another user's instance is not ours.
    const std::wstring name = std::wstring(L"Local\\") + identifier;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        // Without the guard the app still works; a second start then opens a second window.
        return true;
    }
    return GetLastError() != ERROR_ALREADY_EXISTS;
}

bool hand_over_to_running_instance() {
    // The payload: the working directory, a NUL, then the command line exactly as this process got it.
    std::wstring payload = current_directory();
    payload.push_back(L'\0');
    payload += GetCommandLineW();
    COPYDATASTRUCT data{};
    data.dwData = copy_data_tag;
    data.cbData = static_cast<DWORD>(payload.size() * sizeof(wchar_t));
    data.lpData = payload.data();

    // The running instance may still be starting: its message window appears shortly after the mutex.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (HWND target = FindWindowExW(HWND_MESSAGE, nullptr, instance_window_class, nullptr); target != nullptr) {
            DWORD process = 0;
            GetWindowThreadProcessId(target, &process);
            // Let the running instance bring its window to the front: it is not the foreground process.
            AllowSetForegroundWindow(process);
            DWORD_PTR answer = 0;
            if (SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000,
                                    &answer) != 0 &&
                answer == TRUE) {
                return true;
            }
        }
        Sleep(100);
    }
    return false;
}

std::optional<std::vector<std::string>> received_arguments(const COPYDATASTRUCT& data) {
    if (data.dwData != copy_data_tag || data.lpData == nullptr || data.cbData % sizeof(wchar_t) != 0) {
        return std::nullopt;
    }
    const std::wstring_view payload(static_cast<const wchar_t*>(data.lpData), data.cbData / sizeof(wchar_t));
    const auto separator = payload.find(L'\0');
    if (separator == std::wstring_view::npos) {
        return std::nullopt;
    }
    const std::wstring command_line(payload.substr(separator + 1));
    std::vector<std::string> arguments;
    int count = 0;
    if (LPWSTR* argv = CommandLineToArgvW(command_line.c_str(), &count); argv != nullptr) {
        for (int i = 0; i < count; ++i) {
            arguments.push_back(platform::narrow(argv[i]));
        }
        LocalFree(static_cast<HLOCAL>(argv));
    }
    return arguments;
}

} // namespace kelvor::shell::win32
