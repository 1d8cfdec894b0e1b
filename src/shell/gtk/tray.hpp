#pragma once

#include <functional>

#include "core/result.hpp"

namespace kelvor::shell::gtk {

// The tray icon "main" with its menu "显示主窗口" / "退出". Where the tray host reports an activation of
// the icon (a middle click with most hosts; left-click activation is not reported through a
// StatusNotifierItem menu) it runs `show`. Without a tray host the icon is simply not shown.
class Tray {
public:
    Tray() = default;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;
    ~Tray();

    Status create(std::function<void()> show, std::function<void()> quit);

    // Takes the icon off the panel (at exit).
    void remove();

private:
    static void on_show(void*, void* self);
    static void on_quit(void*, void* self);

    void* m_indicator = nullptr;
    void* m_menu = nullptr;
    std::function<void()> m_show;
    std::function<void()> m_quit;
};

} // namespace kelvor::shell::gtk
