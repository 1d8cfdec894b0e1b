/*
 * Maps backup labels to configuration files below the profile folder. config_file_of looks the
 * label up through profile_parts_of and joins the parts to the environment's profile folder. The
 * tables are constants, so the spans handed out stay valid for the whole run.
 */
#include "toolconfig/targets.hpp"

#include <array>

namespace kelvor::toolconfig {

namespace {

constexpr std::string_view codex_parts[] = {".codex", "config.toml"};
constexpr std::string_view claude_parts[] = {".claude", "settings.json"};
constexpr std::string_view grok_parts[] = {".grok", "config.toml"};
constexpr std::string_view opencode_parts[] = {".config", "opencode", "opencode.json"};
constexpr std::string_view pi_parts[] = {".pi", "agent", "models.json"};

struct FileTarget {
    std::string_view label;
    std::span<const std::string_view> parts;
};

// A new file target needs a row here and its label in the list below, because the two are kept
// separately.
constexpr std::array<FileTarget, 5> file_targets{{
    {"codex", codex_parts},
    {"claude", claude_parts},
    {"grok", grok_parts},
    {"opencode", opencode_parts},
    {"pi", pi_parts},
}};

// registry_label has no row in file_targets, so it is listed as a backup label while
// profile_parts_of returns nothing for it.
constexpr std::array<std::string_view, 6> labels{"codex", "claude", "grok", "opencode", "pi", registry_label};

} // namespace

std::span<const std::string_view> backup_labels() {
    return labels;
}

std::optional<std::span<const std::string_view>> profile_parts_of(std::string_view label) {
    for (const auto& target : file_targets) {
        if (target.label == label) {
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
