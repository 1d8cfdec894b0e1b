#pragma once

namespace kelvor::platform {

// WinHttpOpen as the HTTP client calls it, with no proxy name and no bypass list: the session handle,
// or null with the thread's last error set.
using WinHttpOpenFunction = void* (*)(const wchar_t* agent, unsigned long access_type);

// Test seam: the HTTP client opens its sessions through `function` instead of WinHttpOpen, so that
// tests can see the access type asked for and refuse one; nullptr restores WinHttpOpen.
void set_winhttp_open_function(WinHttpOpenFunction function);

} // namespace kelvor::platform
