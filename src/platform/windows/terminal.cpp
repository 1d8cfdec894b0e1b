/*
 * Answers questions about the console and desktop this process runs on, hides typed input, and
 * runs a child program in the same console. The standard handles are looked up anew at each use.
 * HiddenInput changes a mode that belongs to the console itself, so its destructor must run to
 * bring the echo back.
 */
#include "platform/terminal.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/wide.hpp"

namespace kelvor::platform {

namespace {

DWORD handle_id(StandardStream stream) {
    switch (stream) {
    case StandardStream::input:
        return STD_INPUT_HANDLE;
    case StandardStream::output:
        return STD_OUTPUT_HANDLE;
    case StandardStream::error:
        return STD_ERROR_HANDLE;
    }
    return STD_OUTPUT_HANDLE;
}

// cmd.exe from the system folder, never from a folder the search would try first.
std::string command_interpreter() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return "cmd.exe";
    }
    return narrow(std::wstring(folder, length)) + "\\cmd.exe";
}

} // namespace

// GetConsoleMode succeeds only on a console handle, so a stream redirected to a file or pipe gives
// false.
bool is_terminal(StandardStream stream) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(handle_id(stream)), &mode) != 0;
}

bool has_desktop() {
    // Services and scheduled tasks run on a window station that cannot show anything to the user.
    HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    if (station == nullptr || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) {
        // When the window station cannot be queried, a desktop is assumed.
        return true;
    }
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

HiddenInput::HiddenInput() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) {
        return;
    }
    m_saved = mode;
    // m_active is set only if the echo was really switched off, so the destructor never writes a
    // mode that was not saved.
    m_active = SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

HiddenInput::~HiddenInput() {
    if (m_active) {
        SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), static_cast<DWORD>(m_saved));
    }
}

Result<int> run_in_this_terminal(const ProcessRequest& request) {
    auto line = command_line::build_for(request.program, request.args, command_interpreter());
    if (!line) {
        return std::unexpected(line.error());
    }
    // CreateProcessW may write into the command line, so it needs a buffer of its own that can be
    // changed.
    std::wstring command = widen(*line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const std::wstring directory = request.working_directory ? widen(*request.working_directory) : L"";
    // The child inherits this console; Ctrl+C reaches it, and this process only waits.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                        request.working_directory ? directory.c_str() : nullptr, &startup, &info)) {
        return fail(last_os_error_text());
    }
    CloseHandle(info.hThread);
    // Ignoring Ctrl+C is inherited by new processes, so this must follow CreateProcessW; set
    // earlier, the child would ignore it too.
    SetConsoleCtrlHandler(nullptr, TRUE);
    WaitForSingleObject(info.hProcess, INFINITE);
    SetConsoleCtrlHandler(nullptr, FALSE);
    DWORD exit_code = 0;
    GetExitCodeProcess(info.hProcess, &exit_code);
    CloseHandle(info.hProcess);
    return static_cast<int>(exit_code);
}

} // namespace kelvor::platform
