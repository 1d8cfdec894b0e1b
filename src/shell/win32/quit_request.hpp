#pragma once

#include <windows.h>

namespace kelvor::shell::win32 {

// The private message through which the installer and the uninstaller ask a running instance to end
// before they replace or remove its files. It goes to the instance's message-only window (class
// "KelvorToolboxInstance") as
//
//     PostMessageW(window, quit_request_message, quit_request_tag, 0)
//
// and the app then ends exactly as the tray's "退出" ends it: the window is destroyed, the tray icon
// removed and the process exits with status 0. The installer finds the window with
// FindWindowExW(HWND_MESSAGE, …) and only asks one whose process image is the program it installed.
// Both numbers are part of the installer's contract: packaging/windows/installer/kelvor-toolbox.nsi
// spells them out too.
inline constexpr UINT quit_request_message = WM_APP + 0x51;
// "KVRQ": a stray WM_APP message of another program, sent to the wrong window, never ends the app.
inline constexpr WPARAM quit_request_tag = 0x4B565251;

// True when the message is a quit request; the caller then quits as the tray's "退出" does.
bool is_quit_request(UINT message, WPARAM wparam, LPARAM lparam);

} // namespace kelvor::shell::win32
