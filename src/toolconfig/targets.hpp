#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/result.hpp"
#include "toolconfig/config_files.hpp"
#include "tools/catalogue.hpp"

// Where each tool's adapter writes and the label its backups are kept under, as the catalogue's rows
// name them. The configure command, the adapters, the backup list and the restore all read these
// functions, so a backup always goes back to the place it was taken from.
namespace kelvor::toolconfig {

// The label of the Claude desktop policy, whose snapshots are registry values rather than a file.
inline constexpr std::string_view registry_label = tools::policy_backup_label;

// Every backup label, in the order the backup list shows them.
std::span<const std::string_view> backup_labels();

// The label a tool's configuration is backed up under ("chatgpt-desktop" shares "codex"), or nothing
// when the tool has no configuration adapter.
std::optional<std::string_view> backup_label_of(std::string_view tool_id);

// The configuration file a file label's adapter writes: its path below the profile folder. Nothing for
// the registry label and for unknown labels.
std::optional<std::span<const std::string_view>> profile_parts_of(std::string_view label);

// The full path of a file label's configuration file, or "无法确定用户目录".
Result<std::filesystem::path> config_file_of(const ConfigEnvironment& env, std::string_view label);

} // namespace kelvor::toolconfig
