#pragma once

#include <filesystem>
#include <string>

namespace kelvor::platform {

// How a path is handed to the system's file calls. Windows takes a path beyond 260 characters in its
// plain form only where the system's long-path policy is on (our manifests opt in to it); everywhere
// else such a path needs the "\\?\" form ("\\?\C:\…", "\\?\UNC\server\share\…"). That form also turns
// off the system's own clean-up of the path, so the path is made full first: "/" becomes "\", "." and
// ".." are resolved, a relative path is taken from the current folder. Shorter paths, and paths
// already in a device form, pass unchanged.
std::wstring system_form(const std::filesystem::path& path);

// A path the system reported in the "\\?\" form (GetFinalPathNameByHandleW), in the plain form people
// know: "\\?\C:\…" becomes "C:\…" and "\\?\UNC\server\share\…" becomes "\\server\share\…". Any other
// extended path ("\\?\Volume{…}\…" for a volume without a drive letter, "\\?\GLOBALROOT\…") has no
// plain form: cut short it would read as a path relative to the current folder, so it stays whole.
std::wstring plain_form(std::wstring path);

} // namespace kelvor::platform
