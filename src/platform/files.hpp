#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::platform {

// Failures of the file layer carry the system's message text ("... (os error N)"); callers put their
// own fixed prefix in front of it.
template <class T>
using FileResult = std::expected<T, std::string>;

// The steps of a configuration write, named so that tests can make any one of them fail.
enum class FileStep { create_folder, backup_copy, temporary_file, write, flush, replace };

// Test seam: from now on every operation of `step` fails with the operating-system error `code`
// (an errno value, or a Win32 error on Windows) before it touches anything. nullopt clears it.
void inject_file_fault(std::optional<FileStep> step, int code = 0);

// The error code a test can pass to inject_file_fault for a plain input/output failure.
int io_error_code();

// The name of the application's folder in the per-user data folder, which holds the backup store:
// "KELVOR Toolbox" on Windows, "kelvor-toolbox" elsewhere. It holds no lock file; writers lock each
// backup folder itself (FolderLock).
std::string_view app_data_folder_name();

// Whether the path's metadata can be read (it exists and is reachable).
bool metadata_readable(const std::filesystem::path& path);

// No configuration or backup is anywhere near this size; a larger file is refused unread.
inline constexpr std::uint64_t max_read_size = 16 * 1024 * 1024;

// The failure texts of the reads below that are not the system's own.
inline constexpr std::string_view file_too_large = "文件过大";
inline constexpr std::string_view not_a_regular_file = "不是普通文件";
inline constexpr std::string_view link_on_the_way = "路径中有链接";

// The whole content of a regular file of at most max_read_size bytes, following links. The file is
// opened without waiting (a FIFO with no writer answers at once) and the type and size checked are
// those of the opened handle, so what is read is what was checked: anything else fails with
// not_a_regular_file, a larger file with file_too_large.
FileResult<std::string> read_file(const std::filesystem::path& path);

// read_file of the file `below` (a relative path) under the folder `top`, reached without a link: `top`
// is taken as it is, but none of the folders below it nor the file may be a link (on Windows any reparse
// point, junctions included), else link_on_the_way. Each step is opened relative to the one before and
// checked on its handle, so a link swapped in between a check and the open cannot lead elsewhere.
FileResult<std::string> read_file_below(const std::filesystem::path& top, const std::filesystem::path& below);

// Whether the user may not write the existing file at `path`: on POSIX no write permission (access(W_OK);
// for the superuser, who passes that check, the mode bits that apply: the owner's write bit of a file
// of its own, any write bit of another user's); on Windows FILE_ATTRIBUTE_READONLY or an open for
// writing denied. False when the file does not exist.
bool is_read_only(const std::filesystem::path& path);

// Whether the path is a link: a symbolic link, or on Windows any reparse point (junctions too).
bool is_link(const std::filesystem::path& path);

// The size of a plain file; nothing for a folder, a device, a missing path or one that cannot be read.
// (On Windows a link counts as what its own entry says; call is_link first where that matters.)
std::optional<std::uintmax_t> plain_file_size(const std::filesystem::path& path);

// Creates the folder and every missing ancestor. With `owner_only`, folders this call creates are
// accessible to their owner alone (0700 on POSIX). Step: create_folder.
FileResult<void> create_folders(const std::filesystem::path& path, bool owner_only);

// Writes `bytes` to a new file at `path` (which must not exist) atomically: a temporary file beside it
// (`.{name}.{stamp}.tmp`) gets the whole content, is flushed to stable storage and renamed to `path`,
// and the folder is flushed (on Windows MoveFileExW with write-through). A kill at any moment leaves
// either no file at `path` or the whole one. The file is its owner's alone: 0600 on POSIX; on Windows an
// access list of the current user and SYSTEM only, not inherited from the folder, set before the
// rename. On failure the temporary file is removed. Step: backup_copy.
FileResult<void> write_backup_file(const std::filesystem::path& path, std::string_view bytes);

// The final location of `path`: the file a symbolic link (a chain of them included) leads to, or the
// path itself when it is no link or its link leads nowhere.
std::filesystem::path resolve_link(const std::filesystem::path& path);

// A file this process has just created and owns until it is kept or moved over its target. If it is
// neither, it is closed and deleted when the object goes away, so no failure leaves it behind.
class NewFile {
public:
    // Creates `path` exclusively (failing if it exists). Its permission bits come from `model` when
    // that file exists, without any group or other access; otherwise it is readable and writable by its
    // owner only. Where the system allows it keeps `model`'s owner too. Step: temporary_file.
    static FileResult<NewFile> create(const std::filesystem::path& path,
                                      const std::optional<std::filesystem::path>& model = std::nullopt);

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    const std::filesystem::path& path() const { return m_path; }

    // Appends all of `bytes`. Step: write.
    FileResult<void> write(std::string_view bytes);
    // Pushes everything written so far to stable storage. Step: flush.
    FileResult<void> flush();
    // From now on the file stays where it is whatever happens; it is still closed when this goes away.
    void keep();
    // Puts this file in place of `target` in one atomic step: there is no moment at which `target` is
    // missing, and on failure `target` is as it was and this file is deleted. Step: replace.
    FileResult<void> replace(const std::filesystem::path& target);

private:
    NewFile(std::filesystem::path path, std::intptr_t handle) : m_path(std::move(path)), m_handle(handle) {}
    void close();
    void discard();

    std::filesystem::path m_path;
    std::intptr_t m_handle = -1;
    bool m_owned = true;
};

// An exclusive lock, held across processes, on writing into one folder. It needs nothing but the
// folder itself (no lock file, no other folder): flock on the folder on POSIX, a named mutex derived
// from the folder's full path on Windows. Released when the object goes away or the process ends,
// however it ends; on Windows it must be released by the thread that took it.
class FolderLock {
public:
    // Waits until the lock is free and takes it.
    static FileResult<FolderLock> acquire(const std::filesystem::path& folder);

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

private:
    explicit FolderLock(std::intptr_t handle) : m_handle(handle) {}
    void release();
    std::intptr_t m_handle = -1;
};

// The entries of a folder (files, folders and links alike, without "." and ".."), in no particular
// order. On Windows this also lists folders deeper than the old 260-character limit, which the C++
// library's directory iterator of our toolchain cannot open.
FileResult<std::vector<std::filesystem::path>> folder_entries(const std::filesystem::path& folder);

// The files in `folder` whose names start with `prefix` and end with `suffix` with only decimal
// digits (at least one) between them; nothing when the folder cannot be listed.
std::vector<std::filesystem::path> stamped_files(const std::filesystem::path& folder, std::string_view prefix,
                                                 std::string_view suffix);

// Deletes a file; failures are ignored.
void remove_file_quietly(const std::filesystem::path& path);

// Puts right what a replace of `target` that was cut short (the program killed, the machine down)
// left in the target's folder. Call it holding the folder's lock, so that no replace is running. On
// Windows, ReplaceFileW first moves the old file to `.{name}.{stamp}.previous`: when the target is
// missing, the newest such file is the old content and goes back into its place; the others, and all
// of them while the target exists, are deleted. Elsewhere a replace is one rename and leaves nothing.
void settle_interrupted_replace(const std::filesystem::path& target);

namespace detail {
// The error code injected for `step`, if any; used by the implementations of the file layer.
std::optional<int> injected_fault(FileStep step);
} // namespace detail

} // namespace kelvor::platform
