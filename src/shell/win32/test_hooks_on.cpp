#include "shell/win32/test_hooks.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/host.hpp"
#include "platform/windows/wide.hpp"

namespace kelvor::shell::win32::test_hooks {

void trace(std::string_view line) {
    const auto path = platform::environment_variable("KELVOR_TEST_TRACE");
    if (!path || path->empty()) {
        return;
    }
    // Lines traced from several threads stay whole, and closing the file after each one flushes
    // it.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (FILE* out = _wfopen(platform::widen(*path).c_str(), L"ab"); out != nullptr) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
        std::fclose(out);
    }
}

// Only the exact text "1" switches this on; an unset variable compares unequal.
bool headless() {
    return platform::environment_variable("KELVOR_TEST_HEADLESS") == "1";
}

bool release_settings() {
    return platform::environment_variable("KELVOR_TEST_RELEASE_SETTINGS") == "1";
}

std::optional<bool> quit_answer(const std::string& notice) {
    const auto file = platform::environment_variable("KELVOR_TEST_QUIT_ANSWER");
    if (!file || file->empty()) {
        return std::nullopt;
    }
    trace("quit-question " + notice);
    char answer[8] = {};
    if (FILE* in = _wfopen(platform::widen(*file).c_str(), L"rb"); in != nullptr) {
        std::fread(answer, 1, sizeof answer - 1, in);
        std::fclose(in);
    }
    return std::string(answer).starts_with("yes");
}

} // namespace kelvor::shell::win32::test_hooks
