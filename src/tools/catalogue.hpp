#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace kelvor::tools {

struct ToolDefinition {
    std::string_view id;
    std::string_view name;
    std::string_view executable;
    std::optional<std::string_view> npm_package;
    std::optional<std::string_view> store_id;
    bool supports_config;

    bool installable() const { return npm_package.has_value() || store_id.has_value(); }
    bool is_desktop_app() const { return id == "chatgpt-desktop" || id == "claude-desktop"; }
};

// The eight supported tools, in the order the interface lists them.
std::span<const ToolDefinition> catalogue();

// The entry whose id equals `id` exactly (case-sensitive), or nothing.
const ToolDefinition* find_tool(std::string_view id);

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
