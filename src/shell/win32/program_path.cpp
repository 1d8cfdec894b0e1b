#include "shell/win32/program_path.hpp"

#include <windows.h>

namespace kelvor::shell::win32 {

std::wstring program_path() {
    // The buffer grows until the path fits: a long path is cut silently, not reported as a failure.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace kelvor::shell::win32
