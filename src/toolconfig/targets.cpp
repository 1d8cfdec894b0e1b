#include "toolconfig/targets.hpp"

#include <algorithm>
#include <vector>

#include "tools/catalogue.hpp"

namespace kelvor::toolconfig {

namespace {

// The catalogue's targets in catalogue order, each label once: the ChatGPT app shares the Codex label.
std::vector<std::string_view> distinct_labels() {
    std::vector<std::string_view> labels;
    for (const auto& tool : tools::catalogue()) {
        if (tool.config_target && std::ranges::find(labels, tool.config_target->backup_label) == labels.end()) {
            labels.push_back(tool.config_target->backup_label);
        }
    }
    return labels;
}

} // namespace

std::span<const std::string_view> backup_labels() {
    static const std::vector<std::string_view> labels = distinct_labels();
    return labels;
}

std::optional<std::string_view> backup_label_of(std::string_view tool_id) {
    const auto* tool = tools::find_tool(tool_id);
    if (tool == nullptr || !tool->config_target) {
        return std::nullopt;
    }
    return tool->config_target->backup_label;
}

std::optional<std::span<const std::string_view>> profile_parts_of(std::string_view label) {
    for (const auto& tool : tools::catalogue()) {
        if (tool.config_target && tool.config_target->backup_label == label &&
            !tool.config_target->profile_parts.empty()) {
            return tool.config_target->profile_parts;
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
