#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvor::shell::win32 {

// The class of the message-only window through which a second start reaches the running instance.
inline constexpr const wchar_t* instance_window_class = L"KelvorToolboxInstance";

// Creates the named mutex of this logon session that marks the running instance. True when this
// process is the first; the handle stays open for the process's lifetime.
bool claim_single_instance(const wchar_t* identifier);

// A second start: hands this process's working directory and command line to the running instance's
// message window, if that window belongs to a process of this same program. False when no such
// instance answered within a few seconds.
bool hand_over_to_running_instance();

// Lets a second start of a lower integrity level reach `message_window` with WM_COPYDATA.
void accept_second_starts(HWND message_window);

// True when the WM_COPYDATA that `receiver` got came from a second start of this same program: its
// wParam names the hand-over window of another process whose image is this program's file.
bool sent_by_this_program(HWND receiver, WPARAM wparam);

// True when two paths name the same program file: equal full paths (without regard to case, as the
// file system compares them), or two paths that lead to one file (same volume and file id).
bool same_program(const std::wstring& first, const std::wstring& second);

// The argument list a second start handed over (WM_COPYDATA), as UTF-8 texts with the program path
// first; nothing when the message is not one of ours.
std::optional<std::vector<std::string>> received_arguments(const COPYDATASTRUCT& data);

} // namespace kelvor::shell::win32
