#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "toolconfig/config_files.hpp"

// The backup store: one folder per backup label in the per-user data folder, holding the copies of every
// configuration file this app replaced and the snapshots of the registry policy it changed. This unit
// names, writes, verifies, marks, lists and prunes them; everything else reads the store through it.
//
// A backup is written like a configuration: to a temporary file in its folder, flushed, then renamed to
// its final name, so a backup under a final name is always whole as written. Beside it a record
// (`{backup}.sha256`, "{size} {sha256}") is put in place before the backup itself, so that a backup
// under its final name always has its record, and every read checks the bytes against it.
namespace kelvor::toolconfig {

// How many backups of one target are kept besides the first ever taken (the target as it was before
// this app first changed it).
inline constexpr std::size_t kept_recent_backups = 30;

// The first backup of a target is marked by an empty file beside it, named like it with this added. It
// is the target as it was before this app first changed it, and the mark keeps it whatever the stamps
// say: a run with the clock set back writes backups with older stamps.
inline constexpr std::string_view first_backup_mark = ".first";

// The record beside a backup: its size and SHA-256.
inline constexpr std::string_view backup_record_suffix = ".sha256";

// What configure answers when a folder of the store is a link, followed by the link's path.
inline constexpr std::string_view linked_store_refusal = "备份目录是符号链接，未进行配置：";

// What the list and the dialog call a backup that fails its check.
inline constexpr std::string_view damaged_backup_text = "备份已损坏";

// The backup store: the folder that holds one folder per backup label. "无法确定应用数据目录" when the
// per-user data folder cannot be determined.
Result<std::filesystem::path> backup_store(const ConfigEnvironment& env);

// The name a target's backups and temporary files are derived from: its file name, or "config" when it
// has none that is valid text.
std::string backup_file_name(const std::filesystem::path& path);

// The label's folder in the backup store, created (owner-only) on demand. A folder of the store that is
// a link is refused first (linked_store_refusal), before anything is created.
Result<std::filesystem::path> backup_directory(const ConfigEnvironment& env, std::string_view label);

// The first folder of the store on the way down to the label's folder (the application's folder, the
// store, the label's folder) that is a link (on Windows any reparse point), or nothing. The data folder
// itself is the user's to place and may be a link.
Result<std::optional<std::filesystem::path>> linked_store_folder(const ConfigEnvironment& env, std::string_view label);

// The backups of one target: the files in a label's folder named `prefix`, a stamp and `suffix`
// (config.toml.1734171234567890123.bak, registry.1734171234567890123.json).
struct BackupSeries {
    std::filesystem::path folder;
    std::string prefix;
    std::string suffix;
};

// The series of a configuration file (backed up under the name of the file a link leads to) and of the
// registry policy's snapshots.
BackupSeries file_series(const std::filesystem::path& folder, const std::filesystem::path& target);
BackupSeries policy_series(const std::filesystem::path& folder);

// The stamp in a backup's file name, or nothing when the name is not one of the series'.
std::optional<std::string> backup_stamp(const BackupSeries& series, std::string_view name);

// One backup as the store finds it.
struct StoredBackup {
    std::filesystem::path path;
    std::string stamp;
    std::uint64_t size = 0;
    // The bytes fail the check: they differ from the backup's record, or, for a backup written before
    // records existed, they are empty. A damaged backup is never previewed, restored or marked.
    bool damaged = false;
    // The first-backup mark is beside it.
    bool marked_first = false;
};

// The series' backups that are plain files reached without a link, each checked, oldest stamp first.
std::vector<StoredBackup> stored_backups(const BackupSeries& series);

// Whether `bytes`, read from the series' backup `backup`, are the backup as it was written.
bool backup_whole(const BackupSeries& series, const std::filesystem::path& backup, std::string_view bytes);

// A backup kept for a write: the file that holds the bytes, and whether this call wrote it.
struct KeptBackup {
    std::filesystem::path path;
    bool written = false;
};

// Keeps `bytes` in the series, holding the folder's lock across processes: leftovers of a killed write
// are swept first, backups written before records existed get theirs, then the newest whole backup is
// used when it holds these bytes already, else a new backup is written atomically and checked, and the
// target's first backup marked when it has none. A new backup is announced to env.backup_written.
// Failures carry the system's text.
Result<KeptBackup> keep_backup(const ConfigEnvironment& env, const BackupSeries& series, std::string_view bytes);

// Removes the series' backups beyond the first, the newest kept_recent_backups whole ones and `keep`
// (the backup a restore has just put back). Damaged backups are removed first: they take a place only
// while fewer whole backups than the limit exist. Called only after a write succeeded, so a write that
// fails never costs a backup. Failures to remove are ignored.
void prune_backups(const BackupSeries& series, const std::optional<std::filesystem::path>& keep = std::nullopt);

} // namespace kelvor::toolconfig
