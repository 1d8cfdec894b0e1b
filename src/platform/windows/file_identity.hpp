#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvor::platform {

// What makes a file the file it is, whatever path leads to it: the volume's serial number and the
// file's id on that volume. Two paths that differ as text (another drive letter given by subst or a
// mapped folder, a junction, an 8.3 short name, other casing) name the same file exactly when their
// identities are equal.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::array<std::uint8_t, 16> id{};
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file or folder at `path` (links followed); nothing when it cannot be opened.
// The 128-bit id of FileIdInfo is asked first (ReFS needs all of it); a file system that does not
// answer that class gives the 64-bit file index and the 32-bit serial instead.
std::optional<FileIdentity> file_identity(const std::wstring& path);

// True when both paths name the same existing file. Equal full paths (compared without case, as the
// file system does) are taken as the same without opening anything; otherwise the identities decide.
// An empty path, or one that cannot be opened, is never the same as another.
bool same_file(const std::wstring& first, const std::wstring& second);

} // namespace kelvor::platform
