#include "shell/win32/tray.hpp"

#include <shellapi.h>

#include <cwchar>

#include "shell/win32/test_hooks.hpp"

namespace kelvor::shell::win32 {

namespace {

constexpr UINT icon_id = 1;
constexpr UINT show_item = 1;
constexpr UINT quit_item = 2;

NOTIFYICONDATAW icon_data(HWND owner) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = owner;
    data.uID = icon_id;
    return data;
}

} // namespace

bool Tray::add(HWND owner, HICON icon) {
    m_owner = owner;
    m_icon = icon;
    if (m_taskbar_created == 0) {
        m_taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
        // Explorer runs at medium integrity: an elevated app would never hear it restart otherwise.
        if (m_taskbar_created != 0) {
            ChangeWindowMessageFilterEx(owner, m_taskbar_created, MSGFLT_ALLOW, nullptr);
        }
    }
    NOTIFYICONDATAW data = icon_data(owner);
    data.uFlags = NIF_MESSAGE | NIF_TIP | (icon != nullptr ? NIF_ICON : 0);
    data.uCallbackMessage = callback_message;
    data.hIcon = icon;
    wcsncpy(data.szTip, L"KELVOR 工具箱", std::size(data.szTip) - 1);
    m_added = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    test_hooks::trace(m_added ? "tray added" : "tray refused");
    return m_added;
}

void Tray::remove() {
    if (!m_added) {
        return;
    }
    NOTIFYICONDATAW data = icon_data(m_owner);
    // Cleared whatever the deletion answers, so a second call, such as the destructor's, returns
    // early.
    m_added = false;
    if (Shell_NotifyIconW(NIM_DELETE, &data) != FALSE) {
        test_hooks::trace("tray removed");
    }
}

bool Tray::handle_message(HWND window, UINT message, WPARAM, LPARAM lparam) {
    if (message == callback_message) {
        // Without NOTIFYICON_VERSION_4 the mouse message is the whole lparam.
        switch (static_cast<UINT>(lparam)) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
            m_show();
            break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
            show_menu(window);
            break;
        default:
            break;
        }
        return true;
    }
    if (m_taskbar_created != 0 && message == m_taskbar_created) {
        // Explorer restarted (or started late): its notification area forgot every icon.
        m_added = false;
        add(m_owner, m_icon);
        return true;
    }
    return false;
}

void Tray::show_menu(HWND window) {
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) {
        return;
    }
    AppendMenuW(menu, MF_STRING, show_item, L"显示主窗口");
    AppendMenuW(menu, MF_STRING, quit_item, L"退出");
    POINT cursor{};
    GetCursorPos(&cursor);
    // The menu closes when the user clicks elsewhere only if the owner is in the foreground.
    SetForegroundWindow(window);
    // With TPM_RETURNCMD the call returns the chosen item's id, or 0 when the menu is dismissed,
    // so no item may use id 0.
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, cursor.x, cursor.y, 0, window, nullptr));
    // The empty message forces a switch back to this window's queue; without it the menu may
    // vanish at once when next opened.
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (chosen == show_item) {
        m_show();
    } else if (chosen == quit_item) {
        m_quit();
    }
}

} // namespace kelvor::shell::win32
