/*
 * Holds the fixed table of supported tools and turns its entries into status objects for the
 * interface. Detection starts from not_installed, fills in what it finds and then calls to_json.
 */
#include "tools/catalogue.hpp"

#include <array>

namespace kelvor::tools {

namespace {

// An entry with neither a package nor a store id is not installable: claude-desktop therefore
// reports supportsInstall as false while still supporting configuration. openclaw is the reverse
// case.
const std::array<ToolDefinition, 8> entries{{
    {"codex", "Codex 命令行", "codex", "@openai/codex", std::nullopt, true},
    {"claude", "Claude Code", "claude", "@anthropic-ai/claude-code", std::nullopt, true},
    {"grok", "Grok Build", "grok", "@xai-official/grok", std::nullopt, true},
    {"opencode", "OpenCode", "opencode", "opencode-ai", std::nullopt, true},
    {"pi", "Pi", "pi", "@earendil-works/pi-coding-agent", std::nullopt, true},
    {"openclaw", "OpenClaw", "openclaw", "openclaw", std::nullopt, false},
    {"chatgpt-desktop", "ChatGPT 桌面版", "ChatGPT", std::nullopt, "9PLM9XGG6VKS", true},
    {"claude-desktop", "Claude 桌面版", "Claude", std::nullopt, std::nullopt, true},
}};

Json optional_text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

std::span<const ToolDefinition> catalogue() {
    return entries;
}

// The pointer refers to the static table, so it stays valid and must not be freed.
const ToolDefinition* find_tool(std::string_view id) {
    for (const auto& entry : entries) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

// Copies the views into owned strings. installed, version and executable_path keep their empty
// defaults.
ToolStatus ToolStatus::not_installed(const ToolDefinition& tool) {
    ToolStatus status;
    status.id = tool.id;
    status.name = tool.name;
    status.supports_install = tool.installable();
    status.supports_config = tool.supports_config;
    return status;
}

Json ToolStatus::to_json() const {
    // Inserted in ascending key order; the JSON type keeps insertion order.
    Json object = Json::object();
    // An absent path stays in the object as null, so the set of keys is the same for each tool.
    object["executablePath"] = optional_text(executable_path);
    object["id"] = id;
    object["installed"] = installed;
    object["name"] = name;
    object["supportsConfig"] = supports_config;
    object["supportsInstall"] = supports_install;
    object["version"] = optional_text(version);
    return object;
}

} // namespace kelvor::tools
