#include <array>

#include "core/json_output.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "toolconfig/adapters.hpp"
#include "toolconfig/backup_store.hpp"
#include "toolconfig/backups.hpp"
#include "toolconfig/policy_writer.hpp"
#include "toolconfig/targets.hpp"

namespace kelvor::toolconfig {

namespace {

using platform::Registry;
using platform::RegistryRoot;
using platform::RegistryValue;

// Registry value types run from REG_NONE (0) to REG_QWORD (11).
constexpr std::uint32_t highest_value_type = 11;

// REG_SZ data: the text in UTF-16 little-endian followed by one 16-bit zero, which the size counts.
std::vector<std::uint8_t> reg_sz_bytes(std::string_view utf8) {
    std::vector<std::uint8_t> out;
    auto put = [&out](std::uint32_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto character = text::decode_utf8(utf8, i);
        std::uint32_t code = character.code_point;
        i += character.length;
        if (code >= 0x10000) {
            code -= 0x10000;
            put(0xD800 + (code >> 10));
            put(0xDC00 + (code & 0x3FF));
        } else {
            put(code);
        }
    }
    put(0);
    return out;
}

// A value to be written, its data still UTF-8 text. The name is only a view, so what it points to
// must outlive the struct; the names used here are string literals.
struct PolicyValue {
    std::string_view name;
    std::string data;
};

// The state of one policy value before configuration: nothing when it was absent.
struct PolicyValueSnapshot {
    std::string_view name;
    std::optional<RegistryValue> previous;
};

// Answers one snapshot per value, in the order of `values`, which roll_back relies on. Only the
// names are used, not the data. A missing key or value is a normal result; any other registry
// error fails the whole snapshot, so that no change starts from a partial record.
Result<std::vector<PolicyValueSnapshot>> snapshot_user_policy(Registry& registry,
                                                              const std::array<PolicyValue, 5>& values) {
    std::vector<PolicyValueSnapshot> snapshots;
    for (const auto& value : values) {
        // Every value starts out as absent, so a missing key can answer the list as it stands.
        snapshots.push_back({value.name, std::nullopt});
    }
    auto key = registry.open_for_read(RegistryRoot::current_user, claude_policy_key);
    if (!key) {
        if (key.error().not_found()) {
            return snapshots;
        }
        return fail("读取 Claude 用户策略失败：" + key.error().text);
    }
    platform::RegistryKeyGuard guard(registry, *key);
    for (auto& snapshot : snapshots) {
        auto found = registry.query_value(*key, snapshot.name);
        if (!found) {
            if (found.error().not_found()) {
                continue;
            }
            return fail("读取 Claude 策略失败：" + found.error().text);
        }
        // parse_snapshot refuses types above this limit, so saving one would produce a backup that
        // could not be restored.
        if (found->type > highest_value_type) {
            return fail("读取 Claude 策略失败：未知的注册表值类型 " + std::to_string(found->type));
        }
        snapshot.previous = std::move(*found);
    }
    return snapshots;
}

// Renders the snapshots in the form parse_snapshot accepts. A REG_SZ value holding "A" becomes
// {"bytes": [65, 0, 0, 0], "type": 1}; raw bytes are stored so that values that are not text
// survive too.
Result<std::string> snapshot_text(const std::vector<PolicyValueSnapshot>& snapshots) {
    nlohmann::json backup = nlohmann::json::object();
    for (const auto& snapshot : snapshots) {
        if (!snapshot.previous) {
            // null records that the value was absent, which a restore answers by deleting it. An
            // existing value with no data is an object with an empty "bytes" array instead.
            backup[std::string(snapshot.name)] = nullptr;
        } else {
            backup[std::string(snapshot.name)] = {{"bytes", snapshot.previous->data},
                                                  {"type", snapshot.previous->type}};
        }
    }
    return json_output::to_file_text(backup);
}

// Where the snapshot of the values of the moment is kept, and whether this call wrote it.
struct SavedPolicy {
    BackupSeries series;
    std::string path; // display form
    bool written = false;
};

// A snapshot file read back and about to be applied.
struct RestoredSnapshot {
    const std::filesystem::path& path;
    std::string_view bytes;
};

// Keeps the snapshots in the label's backup folder: in the snapshot a restore is about to apply or the
// newest whole one when either holds them already, else in a new file, written and checked like every
// backup. Once written the file stays, whatever fails later: it may be the only record of the old values.
Result<SavedPolicy> save_policy_backup(const ConfigEnvironment& env, const std::vector<PolicyValueSnapshot>& snapshots,
                                       const std::optional<RestoredSnapshot>& restoring = std::nullopt) {
    auto folder = backup_directory(env, registry_label);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    auto text = snapshot_text(snapshots);
    if (!text) {
        return fail("生成策略备份失败");
    }
    const auto series = policy_series(*folder);
    if (restoring && restoring->bytes == *text) {
        return SavedPolicy{series, platform::path_text(restoring->path), false};
    }
    auto kept = keep_backup(env, series, *text);
    if (!kept) {
        return fail("保存 Claude 策略备份失败：" + kept.error().message);
    }
    return SavedPolicy{series, platform::path_text(kept->path), kept->written};
}

// Prunes the snapshots once a change has gone through, never before: a change that fails costs none.
void prune_policy_backups(const SavedPolicy& saved, const std::optional<std::filesystem::path>& keep) {
    if (saved.written) {
        prune_backups(saved.series, keep);
    }
}

// Removes a snapshot this call wrote (with its record and first-backup mark) when nothing was changed after
// all.
void discard_policy_backup(const SavedPolicy& saved) {
    if (!saved.written) {
        return;
    }
    const auto path = platform::path_from_text(saved.path);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::remove(std::filesystem::path(path).concat(first_backup_mark), ignored);
    std::filesystem::remove(std::filesystem::path(path).concat(backup_record_suffix), ignored);
}

// Puts the first `count` values back as the snapshots recorded them: set to their old type and bytes,
// or deleted when they were absent. A step that fails is noted and the rest still tried; answers
// whether every step succeeded.
bool roll_back(Registry& registry, platform::RegistryKey key, const std::vector<PolicyValueSnapshot>& snapshots,
               std::size_t count) {
    bool complete = true;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& snapshot = snapshots[i];
        const auto restored = snapshot.previous ? registry.set_value(key, snapshot.name, *snapshot.previous)
                                                : registry.delete_value(key, snapshot.name);
        // The registry call above has already run, so an earlier failure does not skip later
        // values. Deleting a value that is already gone counts as success, since absent is the
        // state wanted.
        complete = complete && (restored.has_value() || (!snapshot.previous && restored.error().not_found()));
    }
    return complete;
}

// A snapshot file read back: exactly the five names, each null or {"bytes": [0..255, ...], "type": 0..11}.
std::optional<std::vector<PolicyValueSnapshot>> parse_snapshot(std::string_view text) {
    const auto document = json_reader::parse_or_nothing<nlohmann::json>(text).value_or(nlohmann::json());
    if (!document.is_object() || document.size() != policy_names.size()) {
        return std::nullopt;
    }
    std::vector<PolicyValueSnapshot> snapshots;
    for (const auto name : policy_names) {
        const auto member = document.find(std::string(name));
        if (member == document.end()) {
            return std::nullopt;
        }
        PolicyValueSnapshot snapshot{name, std::nullopt};
        if (!member->is_null()) {
            auto value = member->is_object() && member->size() == 2 ? registry_value_from_json(*member) : std::nullopt;
            if (!value) {
                return std::nullopt;
            }
            snapshot.previous = std::move(*value);
        }
        snapshots.push_back(std::move(snapshot));
    }
    return snapshots;
}

// The text of a REG_SZ or REG_EXPAND_SZ value (UTF-16 little-endian up to its terminator); nothing for
// the other types.
std::optional<std::string> string_value(const RegistryValue& value) {
    // An odd number of bytes cannot be a sequence of 16-bit units, so it is not treated as text.
    if ((value.type != platform::reg_sz && value.type != 2) || value.data.size() % 2 != 0) {
        return std::nullopt;
    }
    std::u16string units;
    // Joins each pair low byte first and stops at the first zero unit: 41 00 00 00 gives "A". Data
    // without a terminator is read to its end.
    for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
        const auto unit = static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        units.push_back(unit);
    }
    return text::utf8_from_utf16(units);
}

// One value as a line of text: strings as JSON strings, other types by their type and size.
std::string describe_value(const PolicyValueSnapshot& snapshot) {
    std::string line = std::string(snapshot.name) + " = ";
    if (!snapshot.previous) {
        return line + "（未设置）";
    }
    const auto& value = *snapshot.previous;
    if (const auto text = string_value(value)) {
        // dump() quotes the text and escapes line breaks, so a value cannot spread over several
        // lines of the description.
        return line + nlohmann::json(*text).dump();
    }
    return line + "（类型 " + std::to_string(value.type) + "，" + std::to_string(value.data.size()) + " 字节）";
}

std::string describe_snapshots(const std::vector<PolicyValueSnapshot>& snapshots) {
    std::string out;
    for (const auto& snapshot : snapshots) {
        out += describe_value(snapshot) + "\n";
    }
    return out;
}

} // namespace

Result<ChangedLocations> configure_claude_desktop(const ConfigEnvironment& env, std::string_view api_key,
                                                  std::string_view) {
    if (env.registry == nullptr) {
        return fail(std::string(claude_desktop_windows_only));
    }
    Registry& registry = *env.registry;

    // A machine-wide policy set by an administrator wins over the user's; writing ours would change
    // nothing, so the user is told instead. Any value at all counts, whatever its name.
    if (auto machine = registry.open_for_read(RegistryRoot::local_machine, claude_policy_key); machine) {
        platform::RegistryKeyGuard guard(registry, *machine);
        auto first = registry.value_name_at(*machine, 0);
        if (first || !first.error().no_more_items()) {
            return fail("Claude 存在机器级策略，请由管理员配置第三方推理");
        }
    } else if (!machine.error().not_found()) {
        return fail("无法检查 Claude 机器级策略，未进行配置");
    }

    const std::array<PolicyValue, policy_names.size()> values{{
        {policy_names[provider_value], "gateway"},
        {policy_names[base_url_value], env.relay_api_base},
        {policy_names[api_key_value], std::string(api_key)},
        {policy_names[auth_scheme_value], "bearer"},
        {policy_names[credential_kind_value], "static"},
    }};
    // Whether this user may write the key is asked before the snapshot and its backup are made, so a
    // refusal leaves nothing behind. On a default Windows only administrators may write
    // HKCU\SOFTWARE\Policies (so that a user cannot undo a policy); the write then goes through the
    // elevated helper, once the user has agreed to the system's consent prompt.
    std::unique_ptr<platform::ElevatedHelper> elevated;
    const std::string user_key_text = "HKCU\\" + std::string(claude_policy_key);
    if (auto writable = registry.check_writable(RegistryRoot::current_user, claude_policy_key); !writable) {
        if (!writable.error().access_denied()) {
            return fail("打开 Claude 用户策略失败：" + writable.error().text);
        }
        if (!env.start_elevated_helper) {
            return fail(
                std::string(policy_needs_admin) + "：当前用户不能修改 " + user_key_text +
                "，未进行配置。可以以管理员权限写入（Windows 会请求确认），或请管理员为当前用户设置该项的写入权限");
        }
        auto started = env.start_elevated_helper();
        if (started.outcome == platform::ElevatedStart::Outcome::declined) {
            return fail(std::string(policy_needs_admin) +
                        "：已取消以管理员权限写入，未进行配置。可以重试并在 Windows " +
                        "的提示中同意，或请管理员为当前用户设置 " + user_key_text + " 的写入权限");
        }
        if (started.outcome != platform::ElevatedStart::Outcome::started || !started.helper) {
            return fail(std::string(policy_needs_admin) + "：无法以管理员权限写入（" + started.text +
                        "），未进行配置。可以请管理员为当前用户设置 " + user_key_text + " 的写入权限");
        }
        elevated = std::move(started.helper);
    }

    auto snapshots = snapshot_user_policy(registry, values);
    if (!snapshots) {
        return std::unexpected(snapshots.error());
    }

    auto saved = save_policy_backup(env, *snapshots);
    if (!saved) {
        return std::unexpected(saved.error());
    }
    const std::string& backup_text = saved->path;

    std::vector<PolicyChange> changes;
    for (std::size_t k = 0; k < values.size(); ++k) {
        changes.push_back({std::string(values[k].name), RegistryValue{platform::reg_sz, reg_sz_bytes(values[k].data)},
                           (*snapshots)[k].previous});
    }
    const auto failed = [&](const PolicyWriteFailure& failure) {
        return fail(std::string(failure.complete ? "配置失败，已回滚：" : "配置失败且回滚不完整：") + failure.error +
                    "；原策略备份：" + backup_text);
    };

    if (elevated) {
        // The helper only carries out this side's decisions: the values and the snapshot to roll back to.
        auto answer_text = elevated->exchange(policy_request_text(changes));
        const auto answer = answer_text ? parse_policy_answer(*answer_text) : std::nullopt;
        if (!answer) {
            return fail("以管理员权限写入 Claude 用户策略的结果未知：" +
                        (answer_text ? std::string("结果无效") : answer_text.error().message) + "；原策略备份：" +
                        backup_text);
        }
        if (answer->refused) {
            // Nothing was written: the snapshot just made records nothing worth keeping.
            discard_policy_backup(*saved);
            return fail(std::string(policy_needs_admin) + "：管理员进程未写入（" + *answer->refused + "），未进行配置");
        }
        if (answer->failure) {
            return failed(*answer->failure);
        }
        prune_policy_backups(*saved, std::nullopt);
        return ChangedLocations{"HKCU\\" + std::string(claude_policy_key), backup_text};
    }

    auto key = registry.create_for_write(RegistryRoot::current_user, claude_policy_key);
    if (!key) {
        return fail("打开 Claude 用户策略失败：" + key.error().text);
    }
    platform::RegistryKeyGuard guard(registry, *key);
    if (const auto failure = apply_policy_changes(registry, *key, changes)) {
        return failed(*failure);
    }
    prune_policy_backups(*saved, std::nullopt);
    return ChangedLocations{"HKCU\\" + std::string(claude_policy_key), backup_text};
}

} // namespace kelvor::toolconfig

namespace kelvor::toolconfig {

namespace {

// Gives snapshot_user_policy its list when nothing is to be written; the data stays empty. The
// snapshots may outlive this array because their names point at the literals behind policy_names.
std::array<PolicyValue, policy_names.size()> names_only() {
    std::array<PolicyValue, policy_names.size()> values;
    for (std::size_t i = 0; i < policy_names.size(); ++i) {
        values[i].name = policy_names[i];
    }
    return values;
}

} // namespace

// Works on the text alone and needs no registry, so a backup can be described on any system.
Result<std::string> describe_policy_backup(std::string_view backup_text) {
    const auto snapshots = parse_snapshot(backup_text);
    if (!snapshots) {
        return fail(std::string(policy_backup_invalid));
    }
    return describe_snapshots(*snapshots);
}

// Uses the same line format as describe_policy_backup, so the two texts can be compared line by
// line.
Result<std::string> describe_current_policy(const ConfigEnvironment& env) {
    if (env.registry == nullptr) {
        return fail(std::string(claude_desktop_windows_only));
    }
    auto snapshots = snapshot_user_policy(*env.registry, names_only());
    if (!snapshots) {
        return std::unexpected(snapshots.error());
    }
    return describe_snapshots(*snapshots);
}

EntryReading read_claude_desktop_policy(const ConfigEnvironment& env) {
    if (env.registry == nullptr) {
        return std::unexpected(
            LoadFailure{Error{std::string(claude_desktop_windows_only), std::nullopt}, std::nullopt});
    }
    auto snapshots = snapshot_user_policy(*env.registry, names_only());
    if (!snapshots) {
        return std::unexpected(LoadFailure{std::move(snapshots.error()), std::nullopt});
    }
    const auto text_of = [&](std::string_view name) -> std::optional<std::string> {
        for (const auto& snapshot : *snapshots) {
            if (snapshot.name == name && snapshot.previous) {
                return string_value(*snapshot.previous);
            }
        }
        return std::nullopt;
    };
    const auto provider = text_of(policy_names[provider_value]);
    const auto base_url = text_of(policy_names[base_url_value]);
    const auto key = text_of(policy_names[api_key_value]);
    if (!provider && !base_url && !key) {
        return std::nullopt;
    }
    // A machine-wide policy overrides the user's, so ours only counts when there is none.
    bool machine_policy = false;
    if (auto machine = env.registry->open_for_read(RegistryRoot::local_machine, claude_policy_key); machine) {
        platform::RegistryKeyGuard guard(*env.registry, *machine);
        auto first = env.registry->value_name_at(*machine, 0);
        machine_policy = first || !first.error().no_more_items();
    }
    RelayEntry entry;
    entry.api_key = key.value_or("");
    entry.reaches_relay = !machine_policy && provider == "gateway" && base_url == env.relay_api_base;
    return entry;
}

Result<ChangedLocations> restore_claude_desktop_policy(const ConfigEnvironment& env,
                                                       const std::filesystem::path& backup_path,
                                                       std::string_view backup_text) {
    if (env.registry == nullptr) {
        return fail(std::string(claude_desktop_windows_only));
    }
    Registry& registry = *env.registry;
    const auto wanted = parse_snapshot(backup_text);
    if (!wanted) {
        return fail(std::string(policy_backup_invalid));
    }
    // As for configure, a key this user may not write is refused before a snapshot is made.
    if (auto writable = registry.check_writable(RegistryRoot::current_user, claude_policy_key); !writable) {
        return fail(writable.error().access_denied() ? std::string(policy_needs_admin) + "：当前用户不能修改 HKCU\\" +
                                                           std::string(claude_policy_key) + "，未进行恢复"
                                                     : "打开 Claude 用户策略失败：" + writable.error().text);
    }
    // The values as they are now are kept first, like the file a restore replaces.
    auto current = snapshot_user_policy(registry, names_only());
    if (!current) {
        return std::unexpected(current.error());
    }
    auto saved = save_policy_backup(env, *current, RestoredSnapshot{backup_path, backup_text});
    if (!saved) {
        return std::unexpected(saved.error());
    }
    auto key = registry.create_for_write(RegistryRoot::current_user, claude_policy_key);
    if (!key) {
        return fail("打开 Claude 用户策略失败：" + key.error().text);
    }
    platform::RegistryKeyGuard guard(registry, *key);
    for (std::size_t k = 0; k < wanted->size(); ++k) {
        const auto& value = (*wanted)[k];
        auto applied = value.previous ? registry.set_value(*key, value.name, *value.previous)
                                      : registry.delete_value(*key, value.name);
        if (applied || (!value.previous && applied.error().not_found())) {
            continue;
        }
        const bool complete = roll_back(registry, *key, *current, k);
        return fail(std::string(complete ? "恢复失败，已回滚：" : "恢复失败且回滚不完整：") + applied.error().text +
                    "；原策略备份：" + saved->path);
    }
    prune_policy_backups(*saved, backup_path);
    return ChangedLocations{"HKCU\\" + std::string(claude_policy_key)};
}

} // namespace kelvor::toolconfig
