#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/configure_outcome.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "toolconfig/config_files.hpp"

// The backup store read back: what the user can see of it and put back. Every configure copies the
// file it replaces (or snapshots the registry policy) into the store; these functions list those
// copies, show one beside the current state, and restore it through the same safe replacement.
namespace kelvor::toolconfig {

inline constexpr std::string_view restored_message = "已恢复备份";

// How many backups of one target are kept besides the first ever taken (the target as it was before
// this app first changed it).
inline constexpr std::size_t kept_recent_backups = 30;

struct BackupEntry {
    std::string tool_id;
    std::string label;
    std::string target;     // the file (display form) or registry key the backup was taken from
    std::string path;       // the backup file, display form
    std::string stamp;      // nanoseconds since the epoch, from the name
    std::string created_at; // the stamp as ISO 8601 UTC with milliseconds
    std::uint64_t size = 0;

    Json to_json() const;
};

// The backups of one tool (all tools when `tool_id` is nothing), newest first.
Result<std::vector<BackupEntry>> list_backups(const ConfigEnvironment& env, const std::optional<std::string>& tool_id);

// The backups of one target are the files in a label's folder named `prefix`, a stamp and `suffix`
// (config.toml.1734171234567890123.bak, registry.1734171234567890123.json).

// The first backup of a target is marked by an empty file beside it, named like it with this added. It
// is the target as it was before this app first changed it, and the mark keeps it whatever the stamps
// say: a run with the clock set back writes backups with older stamps.
inline constexpr std::string_view first_backup_mark = ".first";

// The newest backup of the target when it holds exactly `bytes`: a new backup of them would add nothing.
std::optional<std::filesystem::path> newest_backup_holding(const std::filesystem::path& folder, std::string_view prefix,
                                                           std::string_view suffix, std::string_view bytes);

// Called after `added` was written: when the target has no marked first backup yet, marks it. A store
// written before the marks existed has none either; its oldest backup is the first then. A mark that
// cannot be written is left for the next backup to try.
void mark_first_backup(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
                       const std::filesystem::path& added);

// Removes the backups of one target beyond the first, the newest kept_recent_backups and `keep` (the
// backup a restore has just put back). Called only after a write succeeded, so a write that fails never
// costs a backup. Failures to remove are ignored.
void prune_backups(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
                   const std::optional<std::filesystem::path>& keep = std::nullopt);

// The stamp as ISO 8601 UTC, e.g. "2026-12-15T13:04:05.123Z".
std::string iso_utc_from_stamp(std::string_view stamp);

// Hides what looks like a secret in a configuration text: the values of keys named like one (api keys,
// tokens, passwords, authorization) and long key-like tokens anywhere. Each keeps its first 3 and last
// 4 characters; shorter ones are hidden whole.
std::string mask_secrets(std::string_view text);

struct BackupPreview {
    std::string target;
    std::string backup;                 // masked
    std::optional<std::string> current; // masked; nothing when the target does not exist now
    bool identical = false;             // the backup's bytes are the current ones
    // For each line of `backup` and of `current` (lines split as lines_of says), whether restoring
    // changes it, decided on the real bytes: a masked line may read the same and still change.
    std::vector<bool> backup_changed;
    std::vector<bool> current_changed;

    Json to_json() const;
};

// The backup named by `path` and the current state of its target, both masked, for a side-by-side view,
// with which lines differ. Lines are split as the interface splits them: a leading byte-order mark is
// no part of the first line, CRLF and LF end lines alike, a final line end starts no empty line.
Result<BackupPreview> preview_backup(const ConfigEnvironment& env, std::string_view path);

// Puts the backup named by `path` back in place of its target, which is derived from the backup's
// label. The current state is backed up first. Refuses anything that is not a backup this app wrote.
Result<ConfigureOutcome> restore_backup(const ConfigEnvironment& env, std::string_view path);

} // namespace kelvor::toolconfig
