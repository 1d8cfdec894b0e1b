/*
 * Holds the process-wide fault switch that tests arm and the file steps query through
 * injected_fault, and filters a folder listing down to names with a run of digits between a given
 * prefix and suffix.
 */
#include <atomic>

#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace kelvor::platform {

namespace {

// The step that fails (or -1) and its error code. Production code never sets them.
std::atomic<int> g_fault_step{-1};
std::atomic<int> g_fault_code{0};

} // namespace

void inject_file_fault(std::optional<FileStep> step, int code) {
    // The code is stored before the step, so a thread that sees a newly armed step also finds its
    // code.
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

std::vector<std::filesystem::path> stamped_files(const std::filesystem::path& folder, std::string_view prefix,
                                                 std::string_view suffix) {
    std::vector<std::filesystem::path> found;
    auto entries = folder_entries(folder);
    if (!entries) {
        return found;
    }
    for (auto& entry : *entries) {
        const std::string name = path_text(entry.filename());
        // The length check leaves at least one character in the middle and keeps prefix and suffix
        // from overlapping: with "a." and ".bak", "a.12.bak" leaves 8 - 2 - 4 = 2 characters,
        // "12".
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
            continue;
        }
        const std::string_view middle =
            std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (middle.find_first_not_of("0123456789") == std::string_view::npos) {
            found.push_back(std::move(entry));
        }
    }
    return found;
}

} // namespace kelvor::platform
