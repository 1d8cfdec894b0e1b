#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/linux/xdg_folders.hpp"

namespace kelvor::platform {

namespace {

// The value of an environment variable naming a folder, when it is an absolute path. A relative value
// would be read against whatever folder the program was started in (HOME=relhome puts the session
// and the configurations under the current folder); the XDG rules ignore one, and so do we for HOME.
std::optional<std::filesystem::path> absolute_variable(const char* name) {
    if (const char* value = std::getenv(name); value != nullptr && value[0] == '/') {
        return std::filesystem::path(value);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> user_profile_dir() {
    if (auto home = absolute_variable("HOME")) {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> user_data_dir() {
    if (auto data = absolute_variable("XDG_DATA_HOME")) {
        return data;
    }
    const auto home = user_profile_dir();
    if (!home) {
        return std::nullopt;
    }
    return *home / ".local" / "share";
}

std::optional<std::filesystem::path> user_config_dir() {
    if (auto config = absolute_variable("XDG_CONFIG_HOME")) {
        return config;
    }
    const auto home = user_profile_dir();
    if (!home) {
        return std::nullopt;
    }
    return *home / ".config";
}

std::optional<std::filesystem::path> user_cache_dir() {
    if (auto cache = absolute_variable("XDG_CACHE_HOME")) {
        return cache;
    }
    const auto home = user_profile_dir();
    if (!home) {
        return std::nullopt;
    }
    return *home / ".cache";
}

std::optional<std::filesystem::path> user_runtime_dir() {
    if (auto runtime = absolute_variable("XDG_RUNTIME_DIR")) {
        return runtime;
    }
    return user_cache_dir();
}

std::string path_text(const std::filesystem::path& path) {
    return path.string();
}

std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

} // namespace kelvor::platform
