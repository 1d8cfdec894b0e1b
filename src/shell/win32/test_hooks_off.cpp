#include "shell/win32/test_hooks.hpp"

namespace kelvor::shell::win32::test_hooks {

void trace(std::string_view) {}

bool headless() {
    return false;
}

bool release_settings() {
    return false;
}

std::optional<bool> quit_answer(const std::string&) {
    return std::nullopt;
}

} // namespace kelvor::shell::win32::test_hooks
