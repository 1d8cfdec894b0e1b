#include "platform/session_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/time_stamp.hpp"
#include "platform/credential_store.hpp"
#include "platform/folders.hpp"
#include "platform/linux/xdg_folders.hpp"
#include "platform/os_error.hpp"

namespace kelvor::platform::session_file {

namespace {

namespace fs = std::filesystem;

constexpr const char* file_name = "session.json";

std::unexpected<std::string> os_failure(int code) {
    return std::unexpected(os_error_text(code));
}

// An open descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why a folder may not hold the session, or nothing when it may. Someone who can enter or write the
// folder could swap the file for one of their own or watch it being replaced.
std::optional<std::string> folder_problem(const fs::path& folder, const struct stat& info) {
    const std::string shown = "会话文件夹 " + folder.string();
    if (!S_ISDIR(info.st_mode)) {
        return shown + " 不是文件夹，已拒绝使用";
    }
    if (info.st_uid != ::geteuid()) {
        return shown + " 属于其他用户（uid " + std::to_string(info.st_uid) + "），已拒绝使用";
    }
    if ((info.st_mode & 077) != 0) {
        return shown + " 的权限为 " + mode_text(info.st_mode) + "，只允许 0700（仅本人可访问），已拒绝使用";
    }
    return std::nullopt;
}

// Why a file may not be read or replaced as the session, or nothing when it may.
std::optional<std::string> file_problem(const fs::path& file, const struct stat& info) {
    const std::string shown = "会话文件 " + file.string();
    if (S_ISLNK(info.st_mode)) {
        return shown + " 是符号链接，已拒绝使用";
    }
    if (!S_ISREG(info.st_mode)) {
        return shown + " 不是普通文件，已拒绝使用";
    }
    if (info.st_uid != ::geteuid()) {
        return shown + " 属于其他用户（uid " + std::to_string(info.st_uid) + "），已拒绝使用";
    }
    if ((info.st_mode & 07177) != 0) {
        return shown + " 的权限为 " + mode_text(info.st_mode) + "，只允许 0600（仅本人可读写），已拒绝使用";
    }
    return std::nullopt;
}

// The folder opened without following a link in its last step, after the checks; nothing when the
// folder does not exist.
FileResult<std::optional<int>> open_folder(const fs::path& folder, bool checked) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT) {
            return std::optional<int>();
        }
        if (code == ELOOP) {
            return std::unexpected("会话文件夹 " + folder.string() + " 是符号链接，已拒绝使用");
        }
        if (code == ENOTDIR) {
            // With O_DIRECTORY the kernel answers ENOTDIR, not ELOOP, for a link in the last step.
            struct stat entry {};
            const bool is_link = ::lstat(folder.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
            return std::unexpected("会话文件夹 " + folder.string() + (is_link ? " 是符号链接" : " 不是文件夹") +
                                   "，已拒绝使用");
        }
        return os_failure(code);
    }
    struct stat info {};
    if (checked) {
        if (::fstat(fd, &info) != 0) {
            const int code = errno;
            ::close(fd);
            return os_failure(code);
        }
        if (auto problem = folder_problem(folder, info)) {
            ::close(fd);
            return std::unexpected(std::move(*problem));
        }
    }
    return std::optional<int>(fd);
}

// Holds the folder's lock, the one every writer of files in a folder takes (flock on the folder
// itself), so that the command line and the desktop app never replace the session at once and a
// temporary file found meanwhile is never one that is being written.
class FolderTurn {
public:
    explicit FolderTurn(int folder_fd) : m_fd(folder_fd) {
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    FolderTurn(const FolderTurn&) = delete;
    FolderTurn& operator=(const FolderTurn&) = delete;
    ~FolderTurn() { ::flock(m_fd, LOCK_UN); }

private:
    int m_fd;
};

// Deletes the temporary files a writer killed halfway left behind (`.session.json.<stamp>.tmp`): they
// hold a session in the clear. Called under the folder's lock, so none of them is being written.
void remove_leftovers(int folder_fd, const fs::path& folder) {
    for (const auto& leftover : stamped_files(folder, "." + std::string(file_name) + ".", ".tmp")) {
        ::unlinkat(folder_fd, leftover.filename().c_str(), 0);
    }
}

} // namespace

std::optional<fs::path> path() {
    const auto config = user_config_dir();
    if (!config) {
        return std::nullopt;
    }
    return *config / "kelvor-toolbox" / file_name;
}

FileResult<std::optional<std::string>> read(const fs::path& file) {
    auto folder_fd = open_folder(file.parent_path(), true);
    if (!folder_fd) {
        return std::unexpected(std::move(folder_fd.error()));
    }
    if (!*folder_fd) {
        return std::optional<std::string>();
    }
    const Descriptor folder(**folder_fd);
    const std::string name = file.filename().string();
    // The link check comes first so that a link is reported as one and never opened. Opening without
    // following links and without blocking (a FIFO) closes the gap between the check and the open.
    struct stat info {};
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? FileResult<std::optional<std::string>>(std::nullopt) : os_failure(errno);
    }
    if (auto problem = file_problem(file, info)) {
        return std::unexpected(std::move(*problem));
    }
    const Descriptor fd(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        return errno == ENOENT ? FileResult<std::optional<std::string>>(std::nullopt) : os_failure(errno);
    }
    if (::fstat(fd.get(), &info) != 0) {
        return os_failure(errno);
    }
    if (auto problem = file_problem(file, info)) {
        return std::unexpected(std::move(*problem));
    }
    // No record this program writes is longer; a bigger file is not one of ours.
    if (static_cast<std::uintmax_t>(info.st_size) > max_secret_bytes) {
        return std::unexpected("会话文件 " + file.string() + " 超过 " + std::to_string(max_secret_bytes) +
                               " 字节，已拒绝使用");
    }
    std::string bytes;
    char buffer[max_secret_bytes + 1];
    while (bytes.size() <= max_secret_bytes) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_failure(errno);
        }
        if (count == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    if (bytes.size() > max_secret_bytes) {
        return std::unexpected("会话文件 " + file.string() + " 超过 " + std::to_string(max_secret_bytes) +
                               " 字节，已拒绝使用");
    }
    return std::optional<std::string>(std::move(bytes));
}

FileResult<void> write(const fs::path& file, std::string_view bytes) {
    const fs::path folder = file.parent_path();
    if (auto created = create_folders(folder, true); !created) {
        return std::unexpected("无法创建会话文件夹 " + folder.string() + "：" + created.error());
    }
    auto folder_fd = open_folder(folder, true);
    if (!folder_fd) {
        return std::unexpected(std::move(folder_fd.error()));
    }
    if (!*folder_fd) {
        return os_failure(ENOENT);
    }
    const Descriptor checked_folder(**folder_fd);
    const FolderTurn turn(checked_folder.get());
    remove_leftovers(checked_folder.get(), folder);
    struct stat info {};
    if (::fstatat(checked_folder.get(), file.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (auto problem = file_problem(file, info)) {
            return std::unexpected(std::move(*problem));
        }
    } else if (errno != ENOENT) {
        return os_failure(errno);
    }
    // A new owner-only file takes the old one's place in one step: a reader sees the old record or the
    // new one, and a failure leaves the old one as it was.
    const fs::path temporary =
        folder / ("." + std::string(file_name) + "." + time_stamp::nanoseconds_since_epoch() + ".tmp");
    auto created = NewFile::create(temporary);
    if (!created) {
        return std::unexpected(std::move(created.error()));
    }
    if (auto written = created->write(bytes); !written) {
        return written;
    }
    if (auto flushed = created->flush(); !flushed) {
        return flushed;
    }
    return created->replace(file);
}

FileResult<bool> remove(const fs::path& file) {
    // Only the folder's last step must not be a link: through one, the deletion would hit another
    // folder's file of the same name.
    auto folder_fd = open_folder(file.parent_path(), false);
    if (!folder_fd) {
        return std::unexpected(std::move(folder_fd.error()));
    }
    if (!*folder_fd) {
        return false;
    }
    const Descriptor folder(**folder_fd);
    const FolderTurn turn(folder.get());
    remove_leftovers(folder.get(), file.parent_path());
    if (::unlinkat(folder.get(), file.filename().c_str(), 0) != 0) {
        return errno == ENOENT ? FileResult<bool>(false) : os_failure(errno);
    }
    return true;
}

} // namespace kelvor::platform::session_file
