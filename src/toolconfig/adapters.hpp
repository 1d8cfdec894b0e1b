#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "toolconfig/config_files.hpp"
#include "tools/catalogue.hpp"

// One adapter per tool family. Each takes the trimmed API key and model and answers the locations it
// changed (file paths in display form, or a registry key as text) or a message. The merge functions
// build a file's new content from its current text (nothing when the file does not exist) and are the
// whole of the adapter's decisions; the adapters add the path and the safe write.
namespace kelvor::toolconfig {

using ChangedLocations = std::vector<std::string>;

struct RelaySettings {
    std::string_view api_key;
    std::string_view model;
    std::string_view relay_origin;
    std::string_view relay_api_base;
};

Result<std::string> merge_codex_config(const std::optional<std::string>& current, const RelaySettings& relay);
Result<std::string> merge_grok_config(const std::optional<std::string>& current, const RelaySettings& relay);
Result<std::string> merge_claude_code_settings(const std::optional<std::string>& current, const RelaySettings& relay);
Result<std::string> merge_opencode_config(const std::optional<std::string>& current, const RelaySettings& relay);
Result<std::string> merge_pi_models(const std::optional<std::string>& current, const RelaySettings& relay);

// What a tool's configuration holds of the entry its adapter writes, read without changing anything.
// The readers use the adapters' own loaders, so a file the check-up calls readable is one configure
// would merge into, and they compare the address the way the adapter writes it.
struct RelayEntry {
    // The tool sends its requests to the relay: the entry's address is the one the adapter writes, and
    // the tool is set to use the entry (Codex's "model_provider", OpenCode's "model", the policy's
    // provider).
    bool reaches_relay = false;
    // The key the entry holds, as written; empty when it holds none.
    std::string api_key;
    // The default model, for the tools whose adapter chooses one.
    std::optional<std::string> model;
};
// Nothing when the configuration holds no entry of ours (no file included).
using EntryReading = Loaded<std::optional<RelayEntry>>;

EntryReading read_codex_config(const std::optional<std::string>& current, const RelaySettings& relay);
EntryReading read_grok_config(const std::optional<std::string>& current, const RelaySettings& relay);
EntryReading read_claude_code_settings(const std::optional<std::string>& current, const RelaySettings& relay);
EntryReading read_opencode_config(const std::optional<std::string>& current, const RelaySettings& relay);
EntryReading read_pi_models(const std::optional<std::string>& current, const RelaySettings& relay);
// The Claude desktop policy under the current user's key; failures to read it have no position.
EntryReading read_claude_desktop_policy(const ConfigEnvironment& env);

// The shared course of every file adapter: locate the label's file in the user's profile, let the merge
// function build the new content from the current text, then back up and replace it safely.
using MergeFunction = Result<std::string> (*)(const std::optional<std::string>& current, const RelaySettings& relay);
Result<ChangedLocations> configure_profile_file(const ConfigEnvironment& env, std::string_view label,
                                                MergeFunction merge, std::string_view api_key, std::string_view model);

Result<ChangedLocations> configure_codex(const ConfigEnvironment& env, std::string_view api_key,
                                         std::string_view model);
Result<ChangedLocations> configure_grok(const ConfigEnvironment& env, std::string_view api_key, std::string_view model);
Result<ChangedLocations> configure_claude_code(const ConfigEnvironment& env, std::string_view api_key,
                                               std::string_view model);
Result<ChangedLocations> configure_opencode(const ConfigEnvironment& env, std::string_view api_key,
                                            std::string_view model);
Result<ChangedLocations> configure_pi(const ConfigEnvironment& env, std::string_view api_key, std::string_view model);
Result<ChangedLocations> configure_claude_desktop(const ConfigEnvironment& env, std::string_view api_key,
                                                  std::string_view model);

// The Claude desktop policy snapshots read back. The snapshot's text renders as one "name = value" line
// per policy value, and so do the values as they stand now; a restore re-applies a snapshot value by
// value, after saving the current values as a snapshot of their own (unless `backup_path` or the newest
// snapshot holds them already), and rolls back on failure.
Result<std::string> describe_policy_backup(std::string_view backup_text);
Result<std::string> describe_current_policy(const ConfigEnvironment& env);
Result<ChangedLocations> restore_claude_desktop_policy(const ConfigEnvironment& env,
                                                       const std::filesystem::path& backup_path,
                                                       std::string_view backup_text);
inline constexpr std::string_view policy_backup_invalid = "策略备份文件内容无效，未进行恢复";

// The schema address OpenCode publishes for its configuration file.
inline constexpr std::string_view opencode_schema_url = "https://opencode.ai/config.json";

// The relay identity header every OpenAI-style adapter sets.
inline constexpr std::string_view relay_header_name = "x-openai-actor-authorization";
inline constexpr std::string_view relay_header_value = "zanthorix";

// The Claude desktop policy key and the message answered where there is no registry to hold it.
inline constexpr std::string_view claude_policy_key = tools::claude_policy_key;
// The start of every refusal that only an administrator could get past: the interfaces offer to write
// with administrator rights when a configure without that offer ends with it.
inline constexpr std::string_view policy_needs_admin = "写入 Claude 用户策略需要管理员权限";
inline constexpr std::string_view claude_desktop_windows_only =
    "Claude 桌面版的推理网关策略写在 Windows 注册表中，仅支持在 Windows 上配置，未进行配置";

} // namespace kelvor::toolconfig
