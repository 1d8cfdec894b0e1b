// Another program posing as the running desktop app: it holds the app's single-instance mutex and a
// message-only window of the app's instance class, and writes every WM_COPYDATA it receives to a file.
// A second start of the real app must not hand it the command line (which can carry a sign-in code).
//
//     foreign_instance.exe <log file> <milliseconds to live>
//
// Or another program posing as a second start: it sends the running app a well-formed hand-over of
// a command line from a window of the second start's class, and logs the app's answer ("answer 0"
// for a refusal). The app must not act on it.
//
//     foreign_instance.exe send <log file> <callback URL>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

const wchar_t* log_path = nullptr;

void log_line(const char* line) {
    if (FILE* out = _wfopen(log_path, L"ab"); out != nullptr) {
        std::fputs(line, out);
        std::fputc('\n', out);
        std::fclose(out);
    }
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        log_line("received");
        return TRUE;
    }
    if (message == WM_TIMER) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

int send_as_second_start(const wchar_t* url) {
    HWND target = nullptr;
    for (int attempt = 0; attempt < 300 && target == nullptr; ++attempt) {
        target = FindWindowExW(HWND_MESSAGE, nullptr, L"KelvorToolboxInstance", nullptr);
        if (target == nullptr) {
            Sleep(100);
        }
    }
    if (target == nullptr) {
        log_line("no instance");
        return 1;
    }
    WNDCLASSW type{};
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"KelvorToolboxSecondStart";
    RegisterClassW(&type);
    HWND sender =
        CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
    std::wstring payload = L"C:\\";
    payload.push_back(L'\0');
    payload += L"kelvor-toolbox.exe ";
    payload += url;
    COPYDATASTRUCT data{};
    data.dwData = 0x4B565241; // the app's tag for a hand-over
    data.cbData = static_cast<DWORD>(payload.size() * sizeof(wchar_t));
    data.lpData = payload.data();
    DWORD_PTR answer = 0;
    const LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                                             reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &answer);
    log_line(sent == 0 ? "not sent" : answer == TRUE ? "answer 1" : "answer 0");
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wcscmp(argv[1], L"send") == 0) {
        log_path = argv[2];
        return send_as_second_start(argv[3]);
    }
    if (argc != 3) {
        return 2;
    }
    log_path = argv[1];
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\com.zanthorix.toolbox");
    WNDCLASSW type{};
    type.lpfnWndProc = procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"KelvorToolboxInstance";
    RegisterClassW(&type);
    HWND window =
        CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
    if (mutex == nullptr || window == nullptr) {
        return 1;
    }
    SetTimer(window, 1, static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10)), nullptr);
    log_line("ready");
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    CloseHandle(mutex);
    return 0;
}
