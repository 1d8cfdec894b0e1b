#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "platform/elevation.hpp"
#include "toml/document.hpp"

namespace kelvor::platform {
class Registry;
}

namespace kelvor::toolconfig {

// Where the adapters find the user's folders, the relay and the registry. The command builds it from
// the running system; tests point it at temporary folders and in-memory doubles.
struct ConfigEnvironment {
    // The user's profile (home) folder, or nothing when it cannot be determined.
    std::function<std::optional<std::filesystem::path>()> profile_dir;
    // The per-user application data folder that holds the backup store, or nothing.
    std::function<std::optional<std::filesystem::path>()> data_dir;
    // The relay's origin, and the model-gateway base derived from it ("<origin>/v1").
    std::string relay_origin;
    std::string relay_api_base;
    // The system registry; null where the system has none.
    platform::Registry* registry = nullptr;
    // Told of each backup file written into the store, when set: how a caller learns whether a call
    // made a backup.
    std::function<void(const std::filesystem::path& backup)> backup_written;
    // Starts the elevated helper after the system's consent prompt, for a policy this user may not
    // write; null where the caller has not asked for that (the user is then told how to).
    std::function<platform::ElevatedStart()> start_elevated_helper;
    // Appended to every backup label when the files belong to another target than this system's own
    // user: "@wsl:Ubuntu" for a distribution of the subsystem for Linux, so that its backups are kept
    // and listed apart ("codex@wsl:Ubuntu"). Empty for this system.
    std::string target_label;
};

// The folder name in the backup store of a label for the environment's target: the label and the
// target, with the ":" that Windows file names cannot hold written as "-" ("codex@wsl-Ubuntu").
std::string backup_folder_name(const ConfigEnvironment& env, std::string_view label);

// The environment of the running system for the given relay origin and gateway base.
ConfigEnvironment system_environment(std::string relay_origin, std::string relay_api_base,
                                     platform::Registry* registry);

// The file's text, or nothing when its metadata cannot be read (it does not exist). Fails when it
// cannot be read or is not UTF-8.
Result<std::optional<std::string>> read_config_text(const std::filesystem::path& path);

// Where a text stops being valid: 1-based line and column, the column counted in characters.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 1;
    friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

// Why a configuration text is refused: the message configure answers, and the position when the text
// breaks the file format's syntax (nothing for the other refusals).
struct LoadFailure {
    Error error;
    std::optional<TextPosition> position;
};
template <class T>
using Loaded = std::expected<T, LoadFailure>;

// Parses a configuration text; a missing file is an empty document or object.
Loaded<toml::Document> load_toml_text(const std::optional<std::string>& text);
Loaded<nlohmann::json> load_json_text(const std::optional<std::string>& text);
// The same, with the refusal as the message alone.
Result<toml::Document> parse_toml_document(const std::optional<std::string>& text);
Result<nlohmann::json> parse_json_object(const std::optional<std::string>& text);

// read_config_text followed by the parse.
Result<toml::Document> load_toml_document(const std::filesystem::path& path);
Result<nlohmann::json> load_json_object(const std::filesystem::path& path);

// A JSON configuration in the file format, with the byte-order mark and CRLF line endings of the text
// it was built from kept. `what` names the tool in the message of a failure ("生成 {what} 配置失败：").
Result<std::string> render_json_config(const nlohmann::json& object, const std::optional<std::string>& original,
                                       std::string_view what);

// Removes every key that equals "authorization" or "x-openai-actor-authorization" ignoring ASCII case.
void strip_auth_headers(toml::Table& headers);
void strip_auth_headers(nlohmann::json& headers);

// The member `key` of a JSON object as an object, created empty when absent; null when it holds
// something else.
nlohmann::json* object_member(nlohmann::json& object, const std::string& key);

enum class WriteOutcome {
    written,
    // The target no longer holds the text the new content was built from: another program rewrote
    // it. Nothing was replaced.
    target_changed,
};

// The configuration file that was written: the path asked for, and the file a link there leads to.
struct WrittenFile {
    std::filesystem::path path;
    std::filesystem::path target;
    // The path as changedFiles names it: the path itself, or "{link} → {file written}".
    std::string display() const;
};

// What configure answers for a target it may not write, followed by the file's path.
inline constexpr std::string_view read_only_refusal = "配置文件为只读，未进行覆盖：";

// Safely replaces the file at `path` with `content`, which was built from `expected` (the text the
// file held when it was read, nothing when it did not exist). A target the user may not write, and a
// backup store with a link among its folders, are refused before anything is written. The old file is
// copied into the label's backup folder first; the new content goes to a temporary file beside the
// target, is flushed, and replaces the target in one atomic step. Whatever fails, the target keeps its
// old content and no temporary file is left behind. Writers of one folder take turns across processes,
// and temporary files of the target's name pattern left by a killed writer are removed. No backup is
// made when the content equals the old one or the newest whole backup holds the old one already; old
// backups are pruned only after the replace succeeded, and never `restoring`, the backup a restore is
// putting back.
Result<WriteOutcome> write_config_file(const ConfigEnvironment& env, std::string_view label,
                                       const std::filesystem::path& path, std::string_view content,
                                       const std::optional<std::string>& expected,
                                       const std::optional<std::filesystem::path>& restoring = std::nullopt);

// Builds a configuration file's new content from its current bytes (nothing when it does not exist).
using MergeConfig = std::function<Result<std::string>(const std::optional<std::string>& current)>;

// How update_config_file reads and what it says when the file keeps changing.
struct UpdateOptions {
    // The backup a restore is putting back: never pruned by this write.
    std::optional<std::filesystem::path> restoring;
    // The current content is handed over as bytes, without the check that it is UTF-8 text (a restore
    // puts back whatever the backup holds, over whatever the file holds).
    bool any_bytes = false;
    std::string_view changed_message = "配置文件在写入期间被其他程序修改，未进行覆盖";
};

// Reads the file, merges, and writes the result. When another program rewrites the file meanwhile, the
// merge is done once more from the new content; a second change refuses the write. The one retry loop
// of configure and restore.
Result<WrittenFile> update_config_file(const ConfigEnvironment& env, std::string_view label,
                                       const std::filesystem::path& path, const MergeConfig& merge,
                                       const UpdateOptions& options = {});

// The target file `parts` below the profile folder, or "无法确定用户目录".
Result<std::filesystem::path> profile_file(const ConfigEnvironment& env, std::span<const std::string_view> parts);

} // namespace kelvor::toolconfig
