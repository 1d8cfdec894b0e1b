#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/time_stamp.hpp"
#include "platform/os_error.hpp"

namespace kelvor::platform {

namespace {

std::unexpected<std::string> os_failure(int code) {
    return std::unexpected(os_error_text(code));
}

std::unexpected<std::string> last_failure() {
    return os_failure(errno);
}

// A single write may accept only part of the data, so the loop drops what was taken and goes on
// with the rest. EINTR means nothing was transferred, so the retry cannot duplicate bytes.
FileResult<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_failure();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

void close_quietly(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

// Makes a completed rename durable: the new directory entry reaches the disk with the folder.
void sync_folder(const std::filesystem::path& folder) {
    // The parent of a bare name such as "config.json" is empty, which stands for the current
    // folder. Failures are ignored because the rename has already taken effect.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

int io_error_code() {
    return EIO;
}

std::string_view app_data_folder_name() {
    return "kelvor-toolbox";
}

// stat follows links, so a link that leads nowhere counts as unreadable.
bool metadata_readable(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

namespace {

// Reads an open descriptor to its end when it is a regular file of at most max_read_size bytes, and
// closes it. The limit is also kept while reading, should the file grow meanwhile.
FileResult<std::string> read_regular(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // errno is saved first because close may overwrite it.
        const int code = errno;
        ::close(fd);
        return os_failure(code);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string(not_a_regular_file));
    }
    // A file of exactly 16,777,216 bytes is still accepted; one byte more is refused.
    if (static_cast<std::uint64_t>(info.st_size) > max_read_size) {
        ::close(fd);
        return std::unexpected(std::string(file_too_large));
    }
    std::string content;
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int code = errno;
            ::close(fd);
            return os_failure(code);
        }
        if (count == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(count));
        if (content.size() > max_read_size) {
            ::close(fd);
            return std::unexpected(std::string(file_too_large));
        }
    }
    ::close(fd);
    return content;
}

// The failure of opening `name` in `folder` without following a link: a link there (ELOOP from
// O_NOFOLLOW; ENOTDIR when a folder was asked for) reads as link_on_the_way.
std::unexpected<std::string> open_failure(int folder, const char* name, int code) {
    // The errno of the failed open comes in as `code`, since the fstatat here can change errno
    // itself. O_DIRECTORY with O_NOFOLLOW reports ENOTDIR for a link as well as for a plain file,
    // so only this second look at the entry tells them apart.
    struct stat info {};
    if ((code == ELOOP || code == ENOTDIR) && ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode)) {
        return std::unexpected(std::string(link_on_the_way));
    }
    if (code == ENOTDIR) {
        return std::unexpected(std::string(not_a_regular_file));
    }
    return os_failure(code);
}

} // namespace

FileResult<std::string> read_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it changes nothing for a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return last_failure();
    }
    return read_regular(fd);
}

// Walks down one folder at a time, holding the current folder's descriptor: for "a/b/c.json" it
// opens a under `top`, b under a, then c.json under b. `top` is opened without O_NOFOLLOW, so it
// may itself be a link.
FileResult<std::string> read_file_below(const std::filesystem::path& top, const std::filesystem::path& below) {
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return last_failure();
    }
    std::vector<std::string> parts;
    for (const auto& part : below) {
        parts.push_back(part.string());
    }
    if (parts.empty()) {
        ::close(folder);
        return std::unexpected(std::string(not_a_regular_file));
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(folder, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // The failure is worked out before the folder is closed, because open_failure looks
            // the name up through that descriptor.
            auto failure = open_failure(folder, parts[i].c_str(), errno);
            ::close(folder);
            return failure;
        }
        ::close(folder);
        folder = next;
    }
    // The last part may turn out to be a FIFO, so this open must not wait either; read_regular
    // then rejects it by its descriptor.
    const int fd = ::openat(folder, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        auto failure = open_failure(folder, parts.back().c_str(), errno);
        ::close(folder);
        return failure;
    }
    ::close(folder);
    return read_regular(fd);
}

FileResult<std::vector<std::filesystem::path>> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    // An error halfway through discards the entries gathered so far, so callers never take a
    // partial listing for a full one.
    if (error) {
        return os_failure(error.value());
    }
    return entries;
}

std::optional<std::uintmax_t> plain_file_size(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uintmax_t>(info.st_size);
}

bool is_read_only(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    if (::access(path.c_str(), W_OK) != 0) {
        return errno == EACCES || errno == EROFS || errno == EPERM;
    }
    // The superuser passes every access check, yet the mode still says what the file's owner chose: a
    // file of root's own without its owner's write bit, or another user's file nobody may write.
    if (::geteuid() == 0) {
        return info.st_uid == 0 ? (info.st_mode & S_IWUSR) == 0 : (info.st_mode & 0222) == 0;
    }
    return false;
}

// lstat examines the entry itself, so a link that leads nowhere still counts, while a missing path
// gives false.
bool is_link(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

FileResult<void> create_folders(const std::filesystem::path& path, bool owner_only) {
    if (auto code = detail::injected_fault(FileStep::create_folder)) {
        return os_failure(*code);
    }
    std::filesystem::path prefix;
    // Builds the path up part by part, so each ancestor exists before its child is made. Folders
    // already there keep their permissions, and a link to a folder passes as one.
    for (const auto& part : path) {
        prefix /= part;
        struct stat info {};
        if (::stat(prefix.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                return os_failure(ENOTDIR);
            }
            continue;
        }
        // EEXIST is no failure: another process may have created the folder between the stat and
        // this call. The umask still applies to the mode.
        if (::mkdir(prefix.c_str(), owner_only ? 0700 : 0777) != 0 && errno != EEXIST) {
            return last_failure();
        }
    }
    return {};
}

FileResult<void> write_backup_file(const std::filesystem::path& path, std::string_view bytes) {
    if (auto code = detail::injected_fault(FileStep::backup_copy)) {
        return os_failure(*code);
    }
    // The bytes go to a temporary file beside the backup and reach its name only once they are all on
    // disk: a write cut short leaves a temporary file (swept by the next writer), never a partial backup.
    const auto temporary =
        path.parent_path() / ("." + path.filename().string() + "." + time_stamp::nanoseconds_since_epoch() + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return last_failure();
    }
    auto written = write_all(fd, bytes);
    if (written && ::fsync(fd) != 0) {
        written = last_failure();
    }
    if (::close(fd) != 0 && written) {
        written = last_failure();
    }
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        written = last_failure();
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    sync_folder(path.parent_path());
    return {};
}

FileResult<NewFile> NewFile::create(const std::filesystem::path& path,
                                    const std::optional<std::filesystem::path>& model) {
    if (auto code = detail::injected_fault(FileStep::temporary_file)) {
        return os_failure(*code);
    }
    struct stat info {};
    // A model that is missing or cannot be examined is no error; the mode then falls back to 0600.
    // A model with 0644 gives 0600, one with 0755 gives 0700.
    const bool has_model = model && ::stat(model->c_str(), &info) == 0;
    // The files hold an API key in the clear: whatever the model allowed, group and others lose access.
    const mode_t mode = has_model ? (info.st_mode & 0700) : 0600;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        return last_failure();
    }
    // From here the object owns both descriptor and file, so leaving early would close and delete
    // it.
    NewFile file(path, fd);
    // The umask may have taken bits the model had; the owner's own bits are restored exactly.
    ::fchmod(fd, mode);
    if (has_model && (info.st_uid != ::geteuid() || info.st_gid != ::getegid())) {
        // Only a privileged process may give the file away; for anyone else the owner stays theirs.
        [[maybe_unused]] const int ignored = ::fchown(fd, info.st_uid, info.st_gid);
    }
    return file;
}

void NewFile::close() {
    close_quietly(static_cast<int>(m_handle));
    m_handle = -1;
}

// Can be called repeatedly: the handle becomes -1 and ownership is cleared, so the destructor does
// nothing more after a failed replace. A kept file is closed but not deleted.
void NewFile::discard() {
    close();
    if (m_owned) {
        ::unlink(m_path.c_str());
        m_owned = false;
    }
}

FileResult<void> NewFile::write(std::string_view bytes) {
    if (auto code = detail::injected_fault(FileStep::write)) {
        return os_failure(*code);
    }
    return write_all(static_cast<int>(m_handle), bytes);
}

// replace does not call this, so it has to run before replace if the new content is to be on disk
// when the name changes over.
FileResult<void> NewFile::flush() {
    if (auto code = detail::injected_fault(FileStep::flush)) {
        return os_failure(*code);
    }
    if (::fsync(static_cast<int>(m_handle)) != 0) {
        return last_failure();
    }
    return {};
}

FileResult<void> NewFile::replace(const std::filesystem::path& target) {
    if (auto code = detail::injected_fault(FileStep::replace)) {
        discard();
        return os_failure(*code);
    }
    // rename works only within one file system, so the temporary file must be on the same one as
    // the target. A link at `target` would itself be replaced; resolve_link gives the file behind
    // it.
    if (::rename(m_path.c_str(), target.c_str()) != 0) {
        const int code = errno;
        discard();
        return os_failure(code);
    }
    // The old name no longer belongs to this object, so ownership ends before anything could
    // unlink it.
    m_owned = false;
    close();
    sync_folder(target.parent_path());
    return {};
}

// flock ties the lock to this particular open of the folder, so a second acquire in the same
// process waits as well, and a thread that already holds the lock would block itself. O_CLOEXEC
// keeps programs started through exec from inheriting the descriptor and prolonging the lock.
FileResult<FolderLock> FolderLock::acquire(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return last_failure();
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int code = errno;
            ::close(fd);
            return os_failure(code);
        }
    }
    return FolderLock(fd);
}

void FolderLock::release() {
    // Closing the descriptor releases the lock.
    close_quietly(static_cast<int>(m_handle));
    m_handle = -1;
}

void remove_file_quietly(const std::filesystem::path& path) {
    ::unlink(path.c_str());
}

void settle_interrupted_replace(const std::filesystem::path&) {}

// Only the last component decides: a path that is no link comes back unchanged even when a folder
// above it is one. A chain of links is followed to its end, and a loop, like a missing target,
// returns the path itself.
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
