#include "toolconfig/backups.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "toolconfig/adapters.hpp"
#include "toolconfig/configure.hpp"
#include "toolconfig/targets.hpp"

namespace kelvor::toolconfig {

namespace {

constexpr std::string_view not_in_store = "该路径不是本应用备份目录中的备份文件，未进行恢复";

std::uint64_t stamp_value(std::string_view stamp) {
    std::uint64_t value = 0;
    std::from_chars(stamp.data(), stamp.data() + stamp.size(), value);
    return value;
}

// What one label's backups are called and what they were taken from.
struct LabelStore {
    std::string label;
    std::filesystem::path folder;
    std::string target;                        // display form
    std::optional<std::filesystem::path> file; // the configuration file; nothing for the registry label
    // The target's series; a linked configuration also has the series of the file the link leads to,
    // under whose name it is backed up.
    std::vector<BackupSeries> series;
};

Result<LabelStore> label_store(const ConfigEnvironment& env, std::string_view label) {
    auto store = backup_store(env);
    if (!store) {
        return std::unexpected(store.error());
    }
    LabelStore found{std::string(label) + env.target_label,
                     *store / platform::path_from_text(backup_folder_name(env, label)),
                     {},
                     {},
                     {}};
    if (label == registry_label) {
        found.target = "HKCU\\" + std::string(claude_policy_key);
        found.series = {policy_series(found.folder)};
        return found;
    }
    auto file = config_file_of(env, label);
    if (!file) {
        return std::unexpected(file.error());
    }
    found.target = platform::path_text(*file);
    found.file = *file;
    found.series = {file_series(found.folder, *file)};
    if (auto linked = file_series(found.folder, platform::resolve_link(*file));
        linked.prefix != found.series[0].prefix) {
        found.series.push_back(std::move(linked));
    }
    return found;
}

// The series a backup's file name belongs to, or null.
const BackupSeries* series_of(const LabelStore& store, std::string_view name) {
    for (const auto& series : store.series) {
        if (backup_stamp(series, name)) {
            return &series;
        }
    }
    return nullptr;
}

// "备份目录是符号链接，{what}：{path}" when a folder of the label's store is a link.
Status refuse_linked_store(const ConfigEnvironment& env, std::string_view label, std::string_view what) {
    auto linked = linked_store_folder(env, label);
    if (!linked) {
        return std::unexpected(linked.error());
    }
    if (*linked) {
        return fail("备份目录是符号链接，" + std::string(what) + "：" + platform::path_text(**linked));
    }
    return {};
}

// A backup named by the caller, checked to be one this app wrote into its own store, and its bytes.
struct NamedBackup {
    LabelStore store;
    std::filesystem::path path;
    std::string bytes;
};

Result<NamedBackup> read_backup(const ConfigEnvironment& env, std::string_view text) {
    if (text.empty() || text::invalid_utf8_position(text)) {
        return fail("备份路径无效，未进行恢复");
    }
    const auto path = platform::path_from_text(text);
    if (!path.is_absolute() || !path.has_filename()) {
        return fail("备份路径必须是备份文件的完整路径，未进行恢复");
    }
    for (const auto& part : path) {
        if (part == ".." || part == ".") {
            return fail(std::string(not_in_store));
        }
    }
    auto root = backup_store(env);
    if (!root) {
        return std::unexpected(root.error());
    }
    if (path.parent_path().parent_path() != *root) {
        return fail(std::string(not_in_store));
    }
    // The folder names the label and the environment's target ("codex", "codex@wsl-Ubuntu"): only a
    // backup of the environment's own files is taken, so one of a distribution never goes back over
    // this system's file of the same tool, nor the other way round.
    const std::string folder = platform::path_text(path.parent_path().filename());
    const auto labels = backup_labels();
    const auto named =
        std::ranges::find_if(labels, [&](std::string_view label) { return backup_folder_name(env, label) == folder; });
    if (named == labels.end()) {
        return fail(std::string(not_in_store));
    }
    const std::string label(*named);
    auto store = label_store(env, label);
    if (!store) {
        return std::unexpected(store.error());
    }
    const BackupSeries* series = series_of(*store, platform::path_text(path.filename()));
    if (series == nullptr) {
        return fail("该文件不是本应用写入的 " + store->label + " 备份，未进行恢复");
    }
    if (!platform::metadata_readable(path)) {
        return fail("备份文件不存在，未进行恢复");
    }
    if (auto linked = refuse_linked_store(env, label, "未进行恢复"); !linked) {
        return std::unexpected(linked.error());
    }
    // The data folder itself is the user's to place (it may be linked); from the application's folder
    // down, nothing on the way to the backup may be a link.
    const auto top = root->parent_path().parent_path();
    const auto below = platform::path_from_text(platform::app_data_folder_name()) / "backups" /
                       platform::path_from_text(folder) / path.filename();
    auto bytes = platform::read_file_below(top, below);
    if (!bytes) {
        if (bytes.error() == platform::link_on_the_way || bytes.error() == platform::not_a_regular_file) {
            return fail("备份路径不是普通文件（目录或链接），未进行恢复");
        }
        return fail("读取备份失败：" + bytes.error());
    }
    // A backup that fails its check is never shown as content nor put back: a partial copy restored
    // would replace the user's file with a cut-off one.
    if (!backup_whole(*series, path, *bytes)) {
        return fail(std::string(damaged_backup_text) + "，未进行恢复");
    }
    return NamedBackup{std::move(*store), path, std::move(*bytes)};
}

// A target's bytes as they are now, nothing when it does not exist.
Result<std::optional<std::string>> current_content(const std::filesystem::path& target) {
    if (!platform::metadata_readable(target)) {
        return std::optional<std::string>();
    }
    auto bytes = platform::read_file(target);
    if (!bytes) {
        return fail("读取配置失败：" + bytes.error());
    }
    return std::optional<std::string>(std::move(*bytes));
}

// Days since 1970-01-01 as a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t days, int& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

bool newer(const BackupEntry& a, const BackupEntry& b) {
    const auto x = stamp_value(a.stamp);
    const auto y = stamp_value(b.stamp);
    return x != y ? x > y : a.path > b.path;
}

} // namespace

Json BackupEntry::to_json() const {
    Json object = Json::object();
    object["toolId"] = tool_id;
    object["label"] = label;
    object["target"] = target;
    object["path"] = path;
    object["createdAt"] = created_at;
    object["size"] = size;
    object["damaged"] = damaged;
    return object;
}

Json BackupPreview::to_json() const {
    Json object = Json::object();
    object["target"] = target;
    object["backup"] = backup;
    object["current"] = current ? Json(*current) : Json(nullptr);
    object["identical"] = identical;
    object["backupChanged"] = backup_changed;
    object["currentChanged"] = current_changed;
    Json shown = Json::array();
    for (const auto& line : lines) {
        shown.push_back(line.to_json());
    }
    object["lines"] = std::move(shown);
    return object;
}

std::string iso_utc_from_stamp(std::string_view stamp) {
    const std::uint64_t nanoseconds = stamp_value(stamp);
    const std::uint64_t seconds = nanoseconds / 1000000000ULL;
    const auto milliseconds = static_cast<unsigned>(nanoseconds / 1000000ULL % 1000);
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(static_cast<std::int64_t>(seconds / 86400), year, month, day);
    const auto in_day = static_cast<unsigned>(seconds % 86400);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u.%03uZ", year, month, day, in_day / 3600,
                  in_day / 60 % 60, in_day % 60, milliseconds);
    return buffer;
}

Result<std::vector<BackupEntry>> list_backups(const ConfigEnvironment& env, const std::optional<std::string>& tool_id) {
    std::vector<std::string_view> labels;
    if (tool_id) {
        const auto label = backup_label_of(*tool_id);
        if (!label) {
            return fail("该工具尚未提供配置适配器");
        }
        labels.push_back(*label);
    } else {
        labels.assign(backup_labels().begin(), backup_labels().end());
    }
    std::vector<BackupEntry> entries;
    for (const auto label : labels) {
        auto store = label_store(env, label);
        if (!store) {
            return std::unexpected(store.error());
        }
        // Backups reached through a link would be listed from somewhere else than they are restored to.
        if (auto linked = refuse_linked_store(env, label, "无法列出备份"); !linked) {
            return std::unexpected(linked.error());
        }
        // A label with no backup yet has no folder either, and so no series has a backup.
        for (const auto& series : store->series) {
            for (auto& backup : stored_backups(series)) {
                // Every label is also the id of the tool it belongs to.
                entries.push_back(BackupEntry{tool_id ? *tool_id : std::string(label), store->label, store->target,
                                              platform::path_text(backup.path), backup.stamp,
                                              iso_utc_from_stamp(backup.stamp), backup.size, backup.damaged});
            }
        }
    }
    std::ranges::sort(entries, newer);
    return entries;
}

Result<BackupPreview> preview_backup(const ConfigEnvironment& env, std::string_view path) {
    auto backup = read_backup(env, path);
    if (!backup) {
        return std::unexpected(backup.error());
    }
    // Both sides as text, unmasked: which lines differ is decided on the real bytes, so two values that
    // differ only where the masks hide them still count as a change.
    std::string backup_text;
    std::optional<std::string> current_text;
    if (backup->store.label == registry_label) {
        auto described = describe_policy_backup(backup->bytes);
        if (!described) {
            return std::unexpected(described.error());
        }
        auto current = describe_current_policy(env);
        if (!current) {
            return std::unexpected(current.error());
        }
        backup_text = std::move(*described);
        current_text = std::move(*current);
    } else {
        auto current = current_content(*backup->store.file);
        if (!current) {
            return std::unexpected(current.error());
        }
        backup_text = std::move(backup->bytes);
        current_text = std::move(*current);
    }
    BackupPreview preview{
        backup->store.target, mask_secrets(text::utf8_lossy(backup_text)), std::nullopt, false, {}, {}, {}};
    if (!current_text) {
        preview.backup_changed.assign(split_lines(backup_text).size(), true);
        preview.lines = diff_lines("", preview.backup, {{}, preview.backup_changed});
        return preview;
    }
    preview.current = mask_secrets(text::utf8_lossy(*current_text));
    preview.identical = backup_text == *current_text;
    auto changes = changed_lines(split_lines(*current_text), split_lines(backup_text));
    preview.lines = diff_lines(*preview.current, preview.backup, changes);
    preview.current_changed = std::move(changes.before);
    preview.backup_changed = std::move(changes.after);
    return preview;
}

Result<ConfigureOutcome> restore_backup(const ConfigEnvironment& env, std::string_view path) {
    return under_config_write_lock([&]() -> Result<ConfigureOutcome> {
        auto backup = read_backup(env, path);
        if (!backup) {
            return std::unexpected(backup.error());
        }
        if (backup->store.label == registry_label) {
            auto changed = restore_claude_desktop_policy(env, backup->path, backup->bytes);
            if (!changed) {
                return std::unexpected(changed.error());
            }
            return ConfigureOutcome{std::string(restored_message), std::nullopt, std::move(*changed)};
        }
        // The target comes from the label alone, never from the caller. The backup's bytes go back as
        // they are, through configure's own write: the same backup, replace and retry.
        UpdateOptions options;
        options.restoring = backup->path;
        options.any_bytes = true;
        options.changed_message = "配置文件在恢复期间被其他程序修改，未进行恢复";
        auto written = update_config_file(
            env, backup->store.label, *backup->store.file,
            [&](const std::optional<std::string>&) -> Result<std::string> { return backup->bytes; }, options);
        if (!written) {
            return std::unexpected(written.error());
        }
        return ConfigureOutcome{std::string(restored_message), std::nullopt, {written->display()}};
    });
}

} // namespace kelvor::toolconfig
