#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "platform/host.hpp"

// The one home of what this app knows about each tool. The command line, the configure pipeline, the
// backups and, through `get_tool_catalogue`, the interface all read these rows; adding a tool means a
// row here and, when it can be configured, its adapter.
namespace kelvor::tools {

// A command-line tool runs in a terminal in a working directory; a desktop app is simply started.
enum class ToolKind { cli, desktop };

// The Claude desktop policy's key below HKEY_CURRENT_USER (and HKEY_LOCAL_MACHINE).
inline constexpr std::string_view claude_policy_key = "SOFTWARE\\Policies\\Claude";

// The label the policy's snapshots are kept under; they are registry values rather than a file.
inline constexpr std::string_view policy_backup_label = "claude-desktop";

// Where a tool's configuration adapter writes and the label its backups are kept under. A file target
// names the file below the user's profile folder; the policy names its registry key instead.
struct ConfigTarget {
    std::string_view backup_label;
    std::span<const std::string_view> profile_parts;
    std::string_view registry_key;

    // The target as the user is shown it: "~/.codex/config.toml", or the key under "HKCU\".
    std::string shown() const;
};

struct ToolDefinition {
    std::string_view id;
    std::string_view name;
    std::string_view executable;
    ToolKind kind;
    // The systems the tool exists for.
    std::span<const platform::HostOs> platforms;
    std::optional<std::string_view> npm_package;
    std::optional<std::string_view> store_id;
    // Nothing for a tool without a configuration adapter.
    std::optional<ConfigTarget> config_target;
    // The model a configure starts with; nothing for a tool without an adapter.
    std::optional<std::string_view> default_model;
    // Whether the adapter writes the model (Claude Code and the Claude app choose theirs themselves).
    bool uses_model;
    // The tool's own arguments for continuing its last conversation; empty when it has none.
    std::span<const std::string_view> resume_args;

    bool installable() const { return npm_package.has_value() || store_id.has_value(); }
    bool supports_config() const { return config_target.has_value(); }
    bool is_desktop_app() const { return kind == ToolKind::desktop; }
    bool runs_on(platform::HostOs os) const;
};

// The eight supported tools, in the order the interface lists them.
std::span<const ToolDefinition> catalogue();

// The entry whose id equals `id` exactly (case-sensitive), or nothing.
const ToolDefinition* find_tool(std::string_view id);

// The answer of `get_tool_catalogue`: one object per row, in catalogue order, with what the interface
// needs of it (see docs/decisions.md for the keys).
Json catalogue_json();

// The status of one tool as the interface receives it.
struct ToolStatus {
    std::string id;
    std::string name;
    bool installed = false;
    std::optional<std::string> version;
    std::optional<std::string> executable_path;
    bool supports_install = false;
    bool supports_config = false;

    // A status for the catalogue entry with nothing found yet.
    static ToolStatus not_installed(const ToolDefinition& tool);

    // The JSON object with its keys in ascending byte order: "executablePath", "id", "installed",
    // "name", "supportsConfig", "supportsInstall", "version".
    Json to_json() const;
};

} // namespace kelvor::tools
