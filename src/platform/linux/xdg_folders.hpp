#pragma once

#include <filesystem>
#include <optional>

// The per-user folders of the XDG base directory rules that only the Linux side needs. Like
// user_profile_dir and user_data_dir, they ignore a variable that does not hold an absolute path.
namespace kelvor::platform {

// $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> user_config_dir();

// $XDG_CACHE_HOME, else ~/.cache.
std::optional<std::filesystem::path> user_cache_dir();

// $XDG_RUNTIME_DIR, else the cache folder.
std::optional<std::filesystem::path> user_runtime_dir();

} // namespace kelvor::platform
