#pragma once

#include <windows.h>

#include <functional>

namespace kelvor::shell::win32 {

// The notification-area icon: tooltip "KELVOR 工具箱", the app's icon, a left click or double click
// shows the window, the context-menu click opens "显示主窗口" and "退出". Its messages arrive at the
// owner window, whose procedure hands them to handle_message().
class Tray {
public:
    static constexpr UINT callback_message = WM_APP + 2;

    Tray(std::function<void()> show, std::function<void()> quit) : m_show(std::move(show)), m_quit(std::move(quit)) {}
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;
    ~Tray() { remove(); }

    // Adds the icon. False when the notification area refused it (Explorer not running yet); the icon
    // is then added when the taskbar announces itself.
    bool add(HWND owner, HICON icon);
    void remove();

    // True when the message was the tray's (its callback, or the taskbar's restart announcement).
    bool handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

private:
    void show_menu(HWND window);

    std::function<void()> m_show;
    std::function<void()> m_quit;
    HWND m_owner = nullptr;
    HICON m_icon = nullptr;
    bool m_added = false;
    UINT m_taskbar_created = 0;
};

} // namespace kelvor::shell::win32
