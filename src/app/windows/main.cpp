#include <windows.h>

#include <shellapi.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/windows/wide.hpp"
#include "shell/app_usage.hpp"
#include "shell/win32/desktop_app.hpp"

namespace {

std::vector<std::string> command_line_arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** items = CommandLineToArgvW(GetCommandLineW(), &count);
    if (items == nullptr) {
        return arguments;
    }
    for (int i = 0; i < count; ++i) {
        arguments.push_back(kelvor::platform::narrow(items[i]));
    }
    LocalFree(items);
    return arguments;
}

// A window program has no console of its own. Text for the person who started it goes to the
// standard output the starter gave (a pipe or a file), else to the console it was started from, else
// nowhere: a start from Explorer or a shortcut shows nothing and opens no console window.
void write_to_starter(const std::string& utf8) {
    const HANDLE given = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    DWORD mode = 0;
    if (given != nullptr && given != INVALID_HANDLE_VALUE && GetFileType(given) != FILE_TYPE_UNKNOWN) {
        if (GetConsoleMode(given, &mode)) {
            const std::wstring wide = kelvor::platform::widen(utf8);
            WriteConsoleW(given, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        } else {
            WriteFile(given, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
        }
        return;
    }
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
        return;
    }
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
        const std::wstring wide = kelvor::platform::widen(utf8);
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        CloseHandle(console);
    }
    FreeConsole();
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // The version and the usage are answered before any window, WebView2 or single-instance check:
    // a running instance would otherwise receive the arguments.
    switch (kelvor::shell::start_request(command_line_arguments())) {
    case kelvor::shell::StartRequest::version:
        write_to_starter(kelvor::shell::app_version_line() + "\n");
        return 0;
    case kelvor::shell::StartRequest::help: {
        std::ostringstream usage;
        kelvor::shell::print_app_help(usage);
        write_to_starter(usage.str());
        return 0;
    }
    case kelvor::shell::StartRequest::open:
        break;
    }
    return kelvor::shell::win32::run_desktop_app(instance);
}
