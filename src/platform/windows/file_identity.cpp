#include "platform/windows/file_identity.hpp"

#include <windows.h>

#include <cstring>

#include "platform/windows/handle.hpp"
#include "platform/windows/long_path.hpp"

namespace kelvor::platform {

namespace {

// The full, normalised form of a path, for the textual fast path.
std::wstring full_path(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    full.resize(length < size ? length : 0);
    return full;
}

} // namespace

std::optional<FileIdentity> file_identity(const std::wstring& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    // Only the attributes are read, and every kind of sharing is allowed, so a running program, a file
    // held open by another process or a folder can all be asked.
    const Handle file(CreateFileW(system_form(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return std::nullopt;
    }
    FileIdentity identity;
    FILE_ID_INFO id_info{};
    if (GetFileInformationByHandleEx(file.get(), FileIdInfo, &id_info, sizeof id_info)) {
        identity.volume = id_info.VolumeSerialNumber;
        static_assert(sizeof id_info.FileId.Identifier == sizeof identity.id);
        std::memcpy(identity.id.data(), id_info.FileId.Identifier, identity.id.size());
        return identity;
    }
    // FileIdInfo came with Windows 8 and Server 2012; file systems that predate it (FAT, network
    // redirectors of older servers) refuse the class and answer the classic index instead.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
        return std::nullopt;
    }
    identity.volume = info.dwVolumeSerialNumber;
    const std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    std::memcpy(identity.id.data(), &index, sizeof index);
    return identity;
}

bool same_file(const std::wstring& first, const std::wstring& second) {
    if (first.empty() || second.empty()) {
        return false;
    }
    const std::wstring a = full_path(first);
    const std::wstring b = full_path(second);
    if (CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
        CSTR_EQUAL) {
        return true;
    }
    const auto left = file_identity(first);
    const auto right = file_identity(second);
    return left && right && *left == *right;
}

} // namespace kelvor::platform
