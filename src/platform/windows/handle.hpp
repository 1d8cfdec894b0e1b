#pragma once

#include <windows.h>

namespace kelvor::platform {

// Owns one kernel handle and closes it once. Both ways the system says "no handle" (null from most
// calls, INVALID_HANDLE_VALUE from CreateFileW and friends) are kept as null, so a test of the object
// reads the same whichever call made it.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (m_handle != nullptr) {
            CloseHandle(m_handle);
        }
    }

    HANDLE get() const { return m_handle; }
    HANDLE release() {
        HANDLE handle = m_handle;
        m_handle = nullptr;
        return handle;
    }
    bool valid() const { return m_handle != nullptr; }
    explicit operator bool() const { return valid(); }

private:
    HANDLE m_handle = nullptr;
};

} // namespace kelvor::platform
