#include "shell/win32/single_instance.hpp"

#include <shellapi.h>

#include <iterator>
#include <string_view>

#include "platform/windows/file_identity.hpp"
#include "platform/windows/process_identity.hpp"
#include "platform/windows/wide.hpp"
#include "shell/win32/test_hooks.hpp"

namespace kelvor::shell::win32 {

namespace {

// Marks our WM_COPYDATA messages ("KVRA": KELVOR arguments).
constexpr ULONG_PTR copy_data_tag = 0x4B565241;

// The class of the window a second start sends from; its handle goes with the message as wParam, so
// the running instance can tell which program sent it.
constexpr const wchar_t* sender_window_class = L"KelvorToolboxSecondStart";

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

// The program file of a running process; empty when it cannot be read (another user's process, or
// one that is ending).
std::wstring process_image(DWORD process_id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (process == nullptr) {
        return {};
    }
    std::wstring image(32768, L'\0');
    auto length = static_cast<DWORD>(image.size());
    const bool read = QueryFullProcessImageNameW(process, 0, image.data(), &length) != FALSE;
    CloseHandle(process);
    image.resize(read ? length : 0);
    return image;
}

} // namespace

bool same_program(const std::wstring& first, const std::wstring& second) {
    return platform::same_file(first, second);
}

bool claim_single_instance(const wchar_t* identifier) {
    // "Local\" scopes the name to this logon session, so another user's instance is not ours.
    const std::wstring name = std::wstring(L"Local\\") + identifier;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        // The mutex exists but this token may not open it: an instance of another integrity level (run
        // as administrator, or started by an elevated installer) made it, and its default DACL
        // admits only that token. That instance is running.
        if (GetLastError() == ERROR_ACCESS_DENIED) {
            return false;
        }
        // Without the guard the app still works; a second start then opens a second window.
        return true;
    }
    return GetLastError() != ERROR_ALREADY_EXISTS;
}

bool hand_over_to_running_instance() {
    // The window the message is sent from: the running instance checks that it belongs to a process
    // of this same program before it acts on the command line.
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = sender_window_class;
    RegisterClassExW(&type);
    HWND sender =
        CreateWindowExW(0, sender_window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);

    // The payload: the working directory, a NUL, then the command line exactly as this process got it.
    std::wstring payload = current_directory();
    payload.push_back(L'\0');
    payload += GetCommandLineW();
    COPYDATASTRUCT data{};
    data.dwData = copy_data_tag;
    data.cbData = static_cast<DWORD>(payload.size() * sizeof(wchar_t));
    data.lpData = payload.data();

    // The running instance may still be starting: its message window appears shortly after the mutex.
    // Any process of the session can create a window of that class (and the mutex), so the callback
    // URL, which carries the sign-in code, goes only to a window of a process running this program.
    const std::wstring this_program = platform::program_path();
    for (int attempt = 0; attempt < 50; ++attempt) {
        for (HWND target = nullptr;
             (target = FindWindowExW(HWND_MESSAGE, target, instance_window_class, nullptr)) != nullptr;) {
            DWORD process = 0;
            GetWindowThreadProcessId(target, &process);
            if (!same_program(process_image(process), this_program)) {
                if (attempt == 0) {
                    test_hooks::trace("instance window of another program ignored");
                }
                continue;
            }
            // Let the running instance bring its window to the front: it is not the foreground process.
            AllowSetForegroundWindow(process);
            DWORD_PTR answer = 0;
            if (SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                                    reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &answer) != 0 &&
                answer == TRUE) {
                DestroyWindow(sender);
                return true;
            }
        }
        Sleep(100);
    }
    if (sender != nullptr) {
        DestroyWindow(sender);
    }
    return false;
}

void accept_second_starts(HWND message_window) {
    // An elevated instance runs at a higher integrity level than the browser that opens the sign-in
    // link, and the system drops WM_COPYDATA from lower levels unless the window lets it through. The
    // sender is checked instead (sent_by_this_program).
    ChangeWindowMessageFilterEx(message_window, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
}

bool sent_by_this_program(HWND receiver, WPARAM wparam) {
    const auto sender = reinterpret_cast<HWND>(wparam);
    if (sender == nullptr || !IsWindow(sender)) {
        return false;
    }
    // A window of our own process would let any sender pass this check by naming it: only another
    // process's hand-over window counts.
    wchar_t type[64] = {};
    if (GetClassNameW(sender, type, static_cast<int>(std::size(type))) == 0 ||
        std::wstring_view(type) != sender_window_class) {
        return false;
    }
    DWORD sender_process = 0;
    GetWindowThreadProcessId(sender, &sender_process);
    DWORD receiver_process = 0;
    GetWindowThreadProcessId(receiver, &receiver_process);
    if (sender_process == 0 || sender_process == receiver_process) {
        return false;
    }
    return same_program(process_image(sender_process), platform::program_path());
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
