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
#include "toolconfig/backup_store.hpp"
#include "toolconfig/config_files.hpp"
#include "toolconfig/line_diff.hpp"
#include "toolconfig/secret_masking.hpp"

// The backup store read back: what the user can see of it and put back. Every configure copies the
// file it replaces (or snapshots the registry policy) into the store; these functions list those
// copies, show one beside the current state, and restore it through the same safe replacement.
namespace kelvor::toolconfig {

inline constexpr std::string_view restored_message = "已恢复备份";

struct BackupEntry {
    std::string tool_id;
    std::string label;
    std::string target;     // the file (display form) or registry key the backup was taken from
    std::string path;       // the backup file, display form
    std::string stamp;      // nanoseconds since the epoch, from the name
    std::string created_at; // the stamp as ISO 8601 UTC with milliseconds
    std::uint64_t size = 0;
    // The backup fails its check (backup_store.hpp): listed so the user sees it, never previewed or
    // restored.
    bool damaged = false;

    // {"toolId", "label", "target", "path", "createdAt", "size", "damaged"}.
    Json to_json() const;
};

// The backups of one tool (all tools when `tool_id` is nothing), newest first.
Result<std::vector<BackupEntry>> list_backups(const ConfigEnvironment& env, const std::optional<std::string>& tool_id);

// The stamp as ISO 8601 UTC, e.g. "2026-12-15T13:04:05.123Z".
std::string iso_utc_from_stamp(std::string_view stamp);

struct BackupPreview {
    std::string target;
    std::string backup;                 // masked
    std::optional<std::string> current; // masked; nothing when the target does not exist now
    bool identical = false;             // the backup's bytes are the current ones
    // For each line of `backup` and of `current` (lines split as split_lines says), whether restoring
    // changes it, decided on the real bytes: a masked line may read the same and still change.
    std::vector<bool> backup_changed;
    std::vector<bool> current_changed;
    // What restoring changes, line by line, from the current file to the backup, in the masked texts
    // (line_diff.hpp): the dialog shows these lines as they are.
    std::vector<DiffLine> lines;

    // {"target", "backup", "current", "identical", "backupChanged", "currentChanged", "lines"}.
    Json to_json() const;
};

// The backup named by `path` and the current state of its target, both masked, with which lines differ
// and the line diff the restore dialog shows (lines split as split_lines says).
Result<BackupPreview> preview_backup(const ConfigEnvironment& env, std::string_view path);

// Puts the backup named by `path` back in place of its target, which is derived from the backup's
// label. The current state is backed up first. Refuses anything that is not a backup this app wrote.
Result<ConfigureOutcome> restore_backup(const ConfigEnvironment& env, std::string_view path);

} // namespace kelvor::toolconfig
