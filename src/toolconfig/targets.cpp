#include "toolconfig/targets.hpp"

#include <array>

namespace kelvor::toolconfig {

namespace {

constexpr std::string_view codex_parts[] = {".codex", "config.toml"};
constexpr std::string_view claude_parts[] = {".claude", "settings.json"};
constexpr std::string_view grok_parts[] = {".grok", "config.toml"};
constexpr std::string_view opencode_parts[] = {".config", "opencode", "opencode.json"};
constexpr std::string_view pi_parts[] = {".pi", "agent", "models.json"};

// Each tool with a configuration adapter: the label its backups are kept under and, for the file
// adapters, where the file lies below the profile folder (the policy's label has no file).
struct ToolTarget {
    std::string_view tool_id;
    std::string_view label;
    std::span<const std::string_view> parts;
};

// "openclaw" and any id not listed here have no adapter. "chatgpt-desktop" shares the Codex file and
// its label.
constexpr std::array<ToolTarget, 7> tool_targets{{
    {"codex", "codex", codex_parts},
    {"chatgpt-desktop", "codex", codex_parts},
    {"claude", "claude", claude_parts},
    {"grok", "grok", grok_parts},
    {"opencode", "opencode", opencode_parts},
    {"pi", "pi", pi_parts},
    {"claude-desktop", registry_label, {}},
}};

constexpr std::array<std::string_view, 6> labels{"codex", "claude", "grok", "opencode", "pi", registry_label};

} // namespace

std::span<const std::string_view> backup_labels() {
    return labels;
}

std::optional<std::string_view> backup_label_of(std::string_view tool_id) {
    for (const auto& target : tool_targets) {
        if (target.tool_id == tool_id) {
            return target.label;
        }
    }
    return std::nullopt;
}

std::optional<std::span<const std::string_view>> profile_parts_of(std::string_view label) {
    for (const auto& target : tool_targets) {
        if (target.label == label && !target.parts.empty()) {
            return target.parts;
        }
    }
    return std::nullopt;
}

Result<std::filesystem::path> config_file_of(const ConfigEnvironment& env, std::string_view label) {
    const auto parts = profile_parts_of(label);
    if (!parts) {
        return fail("该工具尚未提供配置适配器");
    }
    return profile_file(env, *parts);
}

} // namespace kelvor::toolconfig
