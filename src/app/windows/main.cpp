#include <windows.h>

#include "shell/win32/desktop_app.hpp"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    return kelvor::shell::win32::run_desktop_app(instance);
}
