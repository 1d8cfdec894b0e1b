#pragma once

#include <windows.h>

namespace kelvor::shell::win32 {

// The Windows desktop app: from WinMain to the process's exit status.
int run_desktop_app(HINSTANCE instance);

} // namespace kelvor::shell::win32
