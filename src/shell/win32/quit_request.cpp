/*
 * Recognises a quit request by message number, wparam tag and zero lparam together, and traces
 * only a full match.
 */
#include "shell/win32/quit_request.hpp"

#include "shell/win32/test_hooks.hpp"

namespace kelvor::shell::win32 {

bool is_quit_request(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != quit_request_message || wparam != quit_request_tag || lparam != 0) {
        return false;
    }
    test_hooks::trace("quit requested");
    return true;
}

} // namespace kelvor::shell::win32
