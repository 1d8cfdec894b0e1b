#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kelvor::platform {

// The user's profile (home) folder. Windows: the known folder Profile. Elsewhere: $HOME when set and
// not empty, else the home folder of the password database entry.
std::optional<std::filesystem::path> user_profile_dir();

// The per-user application data folder. Windows: the known folder LocalAppData. Elsewhere:
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::optional<std::filesystem::path> user_data_dir();

// A path as UTF-8 text in the platform's usual display form (invalid UTF-16 replaced on Windows).
std::string path_text(const std::filesystem::path& path);

// A UTF-8 text as a path.
std::filesystem::path path_from_text(std::string_view text);

} // namespace kelvor::platform
