#include "tools/catalogue.hpp"

#include <algorithm>
#include <array>

namespace kelvor::tools {

namespace {

using platform::HostOs;
using enum ToolKind;

constexpr HostOs everywhere[] = {HostOs::linux, HostOs::windows};
constexpr HostOs windows_only[] = {HostOs::windows};

constexpr std::string_view codex_file[] = {".codex", "config.toml"};
constexpr std::string_view claude_file[] = {".claude", "settings.json"};
constexpr std::string_view grok_file[] = {".grok", "config.toml"};
constexpr std::string_view opencode_file[] = {".config", "opencode", "opencode.json"};
constexpr std::string_view pi_file[] = {".pi", "agent", "models.json"};

// The ChatGPT app reads the Codex settings, so it shares their file and their backups.
constexpr ConfigTarget codex_target{"codex", codex_file, {}};

// The models a configure starts with, one per model family.
constexpr std::string_view openai_model = "gpt-5.6";
constexpr std::string_view claude_model = "claude-opus-5";
constexpr std::string_view grok_model = "grok-4.6";

constexpr std::string_view claude_resume[] = {"--continue"};
constexpr std::string_view codex_resume[] = {"resume", "--last"};

const std::array<ToolDefinition, 8> entries{{
    {"codex", "Codex 命令行", "codex", cli, everywhere, "@openai/codex", std::nullopt, codex_target, openai_model, true,
     codex_resume},
    {"claude", "Claude Code", "claude", cli, everywhere, "@anthropic-ai/claude-code", std::nullopt,
     ConfigTarget{"claude", claude_file, {}}, claude_model, false, claude_resume},
    {"grok",
     "Grok Build",
     "grok",
     cli,
     everywhere,
     "@xai-official/grok",
     std::nullopt,
     ConfigTarget{"grok", grok_file, {}},
     grok_model,
     true,
     {}},
    {"opencode",
     "OpenCode",
     "opencode",
     cli,
     everywhere,
     "opencode-ai",
     std::nullopt,
     ConfigTarget{"opencode", opencode_file, {}},
     openai_model,
     true,
     {}},
    {"pi",
     "Pi",
     "pi",
     cli,
     everywhere,
     "@earendil-works/pi-coding-agent",
     std::nullopt,
     ConfigTarget{"pi", pi_file, {}},
     openai_model,
     true,
     {}},
    {"openclaw",
     "OpenClaw",
     "openclaw",
     cli,
     everywhere,
     "openclaw",
     std::nullopt,
     std::nullopt,
     std::nullopt,
     true,
     {}},
    {"chatgpt-desktop",
     "ChatGPT 桌面版",
     "ChatGPT",
     desktop,
     windows_only,
     std::nullopt,
     "9PLM9XGG6VKS",
     codex_target,
     openai_model,
     true,
     {}},
    {"claude-desktop",
     "Claude 桌面版",
     "Claude",
     desktop,
     windows_only,
     std::nullopt,
     std::nullopt,
     ConfigTarget{policy_backup_label, {}, claude_policy_key},
     claude_model,
     false,
     {}},
}};

Json optional_text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json optional_text(const std::optional<std::string_view>& value) {
    return value ? Json(std::string(*value)) : Json(nullptr);
}

std::string_view platform_name(HostOs os) {
    return os == HostOs::windows ? "windows" : "linux";
}

} // namespace

std::string ConfigTarget::shown() const {
    if (profile_parts.empty()) {
        return "HKCU\\" + std::string(registry_key);
    }
    std::string text = "~";
    for (const auto part : profile_parts) {
        text += '/';
        text += part;
    }
    return text;
}

bool ToolDefinition::runs_on(platform::HostOs os) const {
    return std::ranges::find(platforms, os) != platforms.end();
}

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

Json catalogue_json() {
    Json rows = Json::array();
    for (const auto& tool : entries) {
        Json platforms = Json::array();
        for (const auto os : tool.platforms) {
            platforms.push_back(std::string(platform_name(os)));
        }
        Json row = Json::object();
        row["id"] = std::string(tool.id);
        row["name"] = std::string(tool.name);
        row["kind"] = tool.is_desktop_app() ? "desktop" : "cli";
        row["platforms"] = std::move(platforms);
        row["storeId"] = optional_text(tool.store_id);
        row["configTarget"] = tool.config_target ? Json(tool.config_target->shown()) : Json(nullptr);
        row["defaultModel"] = optional_text(tool.default_model);
        row["usesModel"] = tool.uses_model;
        row["resumable"] = !tool.resume_args.empty();
        rows.push_back(std::move(row));
    }
    return rows;
}

ToolStatus ToolStatus::not_installed(const ToolDefinition& tool) {
    ToolStatus status;
    status.id = tool.id;
    status.name = tool.name;
    status.supports_install = tool.installable();
    status.supports_config = tool.supports_config();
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
