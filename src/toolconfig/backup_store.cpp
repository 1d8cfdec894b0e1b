#include "toolconfig/backup_store.hpp"

#include <algorithm>
#include <charconv>

#include "core/text.hpp"
#include "core/time_stamp.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace kelvor::toolconfig {

namespace {

std::uint64_t stamp_value(std::string_view stamp) {
    std::uint64_t value = 0;
    std::from_chars(stamp.data(), stamp.data() + stamp.size(), value);
    return value;
}

std::filesystem::path beside(const std::filesystem::path& backup, std::string_view added) {
    return backup.parent_path() / platform::path_from_text(platform::path_text(backup.filename()) + std::string(added));
}

std::filesystem::path record_of(const std::filesystem::path& backup) {
    return beside(backup, backup_record_suffix);
}

std::filesystem::path mark_of(const std::filesystem::path& backup) {
    return beside(backup, first_backup_mark);
}

// The SHA-256 of the bytes in lower-case hex; empty should the system's implementation fail, which no
// record then matches.
std::string digest_text(std::string_view bytes) {
    const auto digest = platform::sha256(bytes);
    if (!digest) {
        return {};
    }
    constexpr std::string_view hex = "0123456789abcdef";
    std::string out;
    for (const auto byte : *digest) {
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    }
    return out;
}

std::string record_text(std::string_view bytes) {
    return std::to_string(bytes.size()) + " " + digest_text(bytes) + "\n";
}

// What the store knows of one backup while it checks it.
struct Checked {
    StoredBackup backup;
    std::uint64_t order = 0; // the stamp's value
    bool recorded = false;   // a record file is beside it, well-formed or not
    std::string digest;      // of the bytes read; empty when they could not be read
};

// The series' backups with their checks, oldest stamp first (equal stamps by name).
std::vector<Checked> check_series(const BackupSeries& series) {
    std::vector<Checked> found;
    const auto entries = platform::folder_entries(series.folder);
    for (const auto& item : entries ? *entries : std::vector<std::filesystem::path>{}) {
        const auto stamp = backup_stamp(series, platform::path_text(item.filename()));
        if (!stamp || platform::is_link(item)) {
            continue;
        }
        const auto size = platform::plain_file_size(item);
        if (!size) {
            continue; // a folder or a device in the store's folder is no backup
        }
        Checked checked;
        checked.backup.path = item;
        checked.backup.stamp = *stamp;
        checked.backup.size = *size;
        checked.backup.marked_first = platform::metadata_readable(mark_of(item));
        checked.order = stamp_value(*stamp);
        // Read like any backup, without following a link; a file that cannot be read cannot be checked.
        auto bytes = platform::read_file_below(series.folder, item.filename());
        const auto record = platform::read_file_below(series.folder, record_of(item).filename());
        checked.recorded = platform::metadata_readable(record_of(item));
        if (!bytes) {
            checked.backup.damaged = true;
        } else {
            checked.backup.size = bytes->size();
            checked.digest = digest_text(*bytes);
            if (checked.recorded) {
                checked.backup.damaged =
                    !record || *record != std::to_string(bytes->size()) + " " + checked.digest + "\n";
            } else {
                // Written before records existed: an empty copy is what a write cut short leaves, and an
                // empty file is nothing worth restoring, so it counts as damaged.
                checked.backup.damaged = bytes->empty();
            }
        }
        found.push_back(std::move(checked));
    }
    std::ranges::sort(found, [](const Checked& a, const Checked& b) {
        return a.order != b.order ? a.order < b.order : a.backup.path < b.backup.path;
    });
    // A record is put in place before its backup, so every backup written since records exist has one:
    // a backup without a record that is newer than one with a record lost its record, and with it the
    // proof of being whole.
    bool recorded_before = false;
    for (auto& checked : found) {
        if (!checked.recorded && recorded_before) {
            checked.backup.damaged = true;
        }
        recorded_before = recorded_before || checked.recorded;
    }
    return found;
}

// Removes what a write killed halfway left in the folder: temporary files (the store writes nothing
// else whose name starts with a dot and ends in ".tmp") and records whose backup never arrived. Only
// called holding the folder's lock, so no write is running.
void sweep_leftovers(const BackupSeries& series) {
    const auto entries = platform::folder_entries(series.folder);
    for (const auto& item : entries ? *entries : std::vector<std::filesystem::path>{}) {
        const std::string name = platform::path_text(item.filename());
        if (name.starts_with(".") && name.ends_with(".tmp")) {
            platform::remove_file_quietly(item);
            continue;
        }
        if (name.ends_with(backup_record_suffix)) {
            const auto backup = name.substr(0, name.size() - backup_record_suffix.size());
            if (backup_stamp(series, backup) &&
                !platform::metadata_readable(series.folder / platform::path_from_text(backup))) {
                platform::remove_file_quietly(item);
            }
        }
    }
}

// Gives the backups written before records existed their record, newest first: should this be cut
// short, the backups still without one are all older than those with one, and so still count as
// written before records existed rather than as having lost theirs.
void record_older_backups(std::vector<Checked>& checked) {
    for (auto it = checked.rbegin(); it != checked.rend(); ++it) {
        if (it->recorded || it->backup.damaged) {
            continue;
        }
        const std::string record = std::to_string(it->backup.size) + " " + it->digest + "\n";
        if (platform::write_backup_file(record_of(it->backup.path), record)) {
            it->recorded = true;
        }
    }
}

// Marks the target's first backup when none is marked: the oldest whole backup other than `added` (a
// store from before marks existed holds the user's original as its oldest), else `added` itself. Only
// a whole backup is ever marked.
void mark_first_backup(const std::vector<Checked>& checked, const std::filesystem::path& added) {
    if (std::ranges::any_of(checked, [](const Checked& c) { return c.backup.marked_first; })) {
        return;
    }
    auto first =
        std::ranges::find_if(checked, [&](const Checked& c) { return !c.backup.damaged && c.backup.path != added; });
    if (first == checked.end()) {
        first = std::ranges::find_if(checked, [&](const Checked& c) { return !c.backup.damaged; });
    }
    if (first != checked.end()) {
        // A mark that cannot be written is left for the next backup to try.
        (void)platform::write_backup_file(mark_of(first->backup.path), "");
    }
}

void remove_backup(const std::filesystem::path& backup) {
    // The backup goes first: a record left without its backup is swept, a backup without its record
    // would count as damaged.
    platform::remove_file_quietly(backup);
    platform::remove_file_quietly(record_of(backup));
    platform::remove_file_quietly(mark_of(backup));
}

} // namespace

std::string backup_file_name(const std::filesystem::path& path) {
    const std::string name = platform::path_text(path.filename());
    if (name.empty() || text::invalid_utf8_position(name) || name.find("\xEF\xBF\xBD") != std::string::npos) {
        return "config";
    }
    return name;
}

Result<std::filesystem::path> backup_store(const ConfigEnvironment& env) {
    const auto data = env.data_dir ? env.data_dir() : std::nullopt;
    if (!data) {
        return fail("无法确定应用数据目录");
    }
    return *data / platform::path_from_text(platform::app_data_folder_name()) / "backups";
}

Result<std::optional<std::filesystem::path>> linked_store_folder(const ConfigEnvironment& env, std::string_view label) {
    auto store = backup_store(env);
    if (!store) {
        return std::unexpected(store.error());
    }
    for (const auto& folder :
         {store->parent_path(), *store, *store / platform::path_from_text(backup_folder_name(env, label))}) {
        if (platform::is_link(folder)) {
            return std::optional(folder);
        }
    }
    return std::optional<std::filesystem::path>();
}

Result<std::filesystem::path> backup_directory(const ConfigEnvironment& env, std::string_view label) {
    auto linked = linked_store_folder(env, label);
    if (!linked) {
        return std::unexpected(linked.error());
    }
    // A backup made through a link lands where the list never looks: it could be made and never seen.
    if (*linked) {
        return fail(std::string(linked_store_refusal) + platform::path_text(**linked));
    }
    auto folder = *backup_store(env) / platform::path_from_text(backup_folder_name(env, label));
    // Backups hold API keys in the clear: the folders are the user's alone.
    if (auto created = platform::create_folders(folder, true); !created) {
        return fail("创建备份目录失败：" + created.error());
    }
    return folder;
}

BackupSeries file_series(const std::filesystem::path& folder, const std::filesystem::path& target) {
    return BackupSeries{folder, backup_file_name(target) + ".", ".bak"};
}

BackupSeries policy_series(const std::filesystem::path& folder) {
    return BackupSeries{folder, "registry.", ".json"};
}

std::optional<std::string> backup_stamp(const BackupSeries& series, std::string_view name) {
    const auto& prefix = series.prefix;
    const auto& suffix = series.suffix;
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return std::nullopt;
    }
    const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return std::to_string(value);
}

std::vector<StoredBackup> stored_backups(const BackupSeries& series) {
    std::vector<StoredBackup> backups;
    for (auto& checked : check_series(series)) {
        backups.push_back(std::move(checked.backup));
    }
    return backups;
}

bool backup_whole(const BackupSeries& series, const std::filesystem::path& backup, std::string_view bytes) {
    const auto checked = check_series(series);
    const auto found =
        std::ranges::find_if(checked, [&](const Checked& c) { return c.backup.path.filename() == backup.filename(); });
    // The bytes handed in are the ones checked: the file may have changed since it was read.
    return found != checked.end() && !found->backup.damaged && found->digest == digest_text(bytes);
}

Result<KeptBackup> keep_backup(const ConfigEnvironment& env, const BackupSeries& series, std::string_view bytes) {
    // Every writer into this folder takes its lock, so leftovers found under it belong to a writer that
    // was killed. Should the folder refuse the lock, the write goes on: each step is atomic by itself.
    auto writers = platform::FolderLock::acquire(series.folder);
    if (writers) {
        sweep_leftovers(series);
    }
    auto checked = check_series(series);
    if (writers) {
        record_older_backups(checked);
    }
    const std::string digest = digest_text(bytes);
    // Nothing is lost when the newest whole backup holds these bytes already.
    const auto newest =
        std::ranges::find_if(checked.rbegin(), checked.rend(), [](const Checked& c) { return !c.backup.damaged; });
    if (newest != checked.rend() && newest->digest == digest && newest->backup.size == bytes.size()) {
        return KeptBackup{newest->backup.path, false};
    }

    const auto path =
        series.folder / platform::path_from_text(series.prefix + time_stamp::nanoseconds_since_epoch() + series.suffix);
    if (auto recorded = platform::write_backup_file(record_of(path), record_text(bytes)); !recorded) {
        return fail(recorded.error());
    }
    if (auto written = platform::write_backup_file(path, bytes); !written) {
        platform::remove_file_quietly(record_of(path));
        return fail(written.error());
    }
    // The copy is read back before it counts: only a backup proven whole may become the first.
    auto read_back = platform::read_file_below(series.folder, path.filename());
    if (!read_back || *read_back != bytes) {
        remove_backup(path);
        return fail(read_back ? "备份写入后校验不一致" : read_back.error());
    }
    if (env.backup_written) {
        env.backup_written(path);
    }
    Checked added;
    added.backup.path = path;
    added.recorded = true;
    added.digest = digest;
    checked.push_back(std::move(added));
    mark_first_backup(checked, path);
    return KeptBackup{path, true};
}

void prune_backups(const BackupSeries& series, const std::optional<std::filesystem::path>& keep) {
    auto writers = platform::FolderLock::acquire(series.folder);
    const auto checked = check_series(series);
    std::vector<const Checked*> whole;
    std::vector<const Checked*> damaged;
    for (const auto& c : checked) {
        (c.backup.damaged ? damaged : whole).push_back(&c);
    }
    // The first backup: the marked one when it is whole, else the oldest whole backup, the nearest
    // thing to the user's original that is left.
    const Checked* first = nullptr;
    for (const auto* c : whole) {
        if (c->backup.marked_first) {
            first = c;
            break;
        }
    }
    if (first == nullptr && !whole.empty()) {
        first = whole.front();
    }
    const auto kept = [&](const Checked* c) { return c == first || (keep && c->backup.path == *keep); };
    std::size_t remaining = checked.size();
    const std::size_t limit = kept_recent_backups + 1;
    // Damaged backups go first, oldest first; they never cost a whole backup its place.
    for (const auto* c : damaged) {
        if (remaining <= limit) {
            break;
        }
        remove_backup(c->backup.path);
        --remaining;
    }
    for (std::size_t i = 0; i + kept_recent_backups < whole.size(); ++i) {
        if (!kept(whole[i])) {
            remove_backup(whole[i]->backup.path);
        }
    }
}

} // namespace kelvor::toolconfig
