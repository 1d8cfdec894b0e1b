/*
 * Answers questions about the host mostly through direct POSIX calls, with failure returned as
 * nothing, false or a Status holding errno's text.
 */
#include "platform/host.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/text.hpp"
#include "platform/os_error.hpp"

namespace kelvor::platform {

HostOs host_os() {
    return HostOs::linux;
}

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    // A variable set to nothing gives an empty string, not nullopt; the copy stays valid if the
    // environment changes later.
    return std::string(value);
}

std::optional<std::string> refresh_search_path() {
    return std::nullopt;
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    // The regular-file test is needed because a searchable directory passes X_OK too.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string console_output_text(std::string_view bytes, std::optional<unsigned>) {
    return text::utf8_lossy(bytes);
}

bool is_program_image(const std::string& path) {
    return is_executable_file(path);
}

bool is_absolute_path_text(std::string_view path) {
    return path.starts_with('/');
}

Status resolve_directory(const std::string& path) {
    // Given a null buffer, realpath allocates its result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        return fail(os_error_text(errno));
    }
    return {};
}

} // namespace kelvor::platform
