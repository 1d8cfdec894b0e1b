#pragma once

#include <windows.h>

namespace kelvor::platform {

// Owns one handle of the system and closes it once, with the call `Closer` makes. Both ways the
// system says "no handle" (null from most calls, INVALID_HANDLE_VALUE from CreateFileW and friends)
// are kept as null, so a test of the object reads the same whichever call made it.
template <typename Closer>
class BasicHandle {
public:
    BasicHandle() = default;
    explicit BasicHandle(HANDLE handle) : m_handle(plain(handle)) {}
    BasicHandle(const BasicHandle&) = delete;
    BasicHandle& operator=(const BasicHandle&) = delete;
    ~BasicHandle() { reset(); }

    HANDLE get() const { return m_handle; }
    HANDLE release() {
        HANDLE handle = m_handle;
        m_handle = nullptr;
        return handle;
    }
    // Closes the handle held, if any, and takes `handle` in its place.
    void reset(HANDLE handle = nullptr) {
        if (plain(m_handle) != nullptr) {
            Closer{}(m_handle);
        }
        m_handle = plain(handle);
    }
    // Where a call that hands back a handle through a pointer writes it; the one held is closed first.
    // A call that fails may leave INVALID_HANDLE_VALUE there, which valid() reads as no handle and the
    // destructor does not close.
    HANDLE* out() {
        reset();
        return &m_handle;
    }
    bool valid() const { return plain(m_handle) != nullptr; }
    explicit operator bool() const { return valid(); }

private:
    static HANDLE plain(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? nullptr : handle; }

    HANDLE m_handle = nullptr;
};

struct KernelHandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// A kernel object's handle: a file, a pipe, a process, a thread, a job, a mutex, a token.
using Handle = BasicHandle<KernelHandleCloser>;

} // namespace kelvor::platform
