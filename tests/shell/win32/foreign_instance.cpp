// Another program posing as the running desktop app: it holds the app's single-instance mutex and a
// message-only window of the app's instance class, and writes every WM_COPYDATA it receives to a file.
// A second start of the real app must not hand it the command line (which can carry a sign-in code).
//
//     foreign_instance.exe <log file> <milliseconds to live>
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

int wmain(int argc, wchar_t** argv) {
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
