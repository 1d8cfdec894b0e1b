#pragma once

#include <string>

#include <windows.h>

namespace kelvor::platform {

// The system's text for an error code, without the line break it ends with; empty when there is none.
// With a module, the module's own message table is asked before the system's (WinHTTP keeps the texts
// of its codes in winhttp.dll).
std::wstring system_message(DWORD code, HMODULE module = nullptr);

} // namespace kelvor::platform
