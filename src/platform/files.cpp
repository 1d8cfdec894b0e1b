#include <atomic>

#include "platform/files.hpp"

namespace kelvor::platform {

namespace {

// The step that fails (or -1) and its error code. Production code never sets them.
std::atomic<int> g_fault_step{-1};
std::atomic<int> g_fault_code{0};

} // namespace

void inject_file_fault(std::optional<FileStep> step, int code) {
    g_fault_code.store(code);
    g_fault_step.store(step ? static_cast<int>(*step) : -1);
}

namespace detail {

std::optional<int> injected_fault(FileStep step) {
    if (g_fault_step.load() == static_cast<int>(step)) {
        return g_fault_code.load();
    }
    return std::nullopt;
}

} // namespace detail

} // namespace kelvor::platform

namespace kelvor::platform {

std::filesystem::path resolve_link(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) {
        return path;
    }
    // A link that leads nowhere is left as it is: replacing it writes a plain file in its place.
    auto target = std::filesystem::canonical(path, error);
    return error ? path : target;
}

} // namespace kelvor::platform
