#include "toolconfig/policy_writer.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "toolconfig/adapters.hpp"

namespace kelvor::toolconfig {

namespace {

using platform::RegistryValue;

constexpr std::uint32_t highest_value_type = 11;

nlohmann::json value_json(const RegistryValue& value) {
    return {{"bytes", value.data}, {"type", value.type}};
}

} // namespace

std::optional<RegistryValue> registry_value_from_json(const nlohmann::json& json) {
    const auto bytes = json.find("bytes");
    const auto type = json.find("type");
    if (bytes == json.end() || type == json.end() || !bytes->is_array() || !type->is_number_unsigned() ||
        type->get<std::uint64_t>() > highest_value_type) {
        return std::nullopt;
    }
    RegistryValue value{static_cast<std::uint32_t>(type->get<std::uint64_t>()), {}};
    for (const auto& byte : *bytes) {
        if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 0xFF) {
            return std::nullopt;
        }
        value.data.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
    }
    return value;
}

namespace {

std::optional<std::vector<PolicyChange>> parse_request(std::string_view text) {
    const auto document = json_reader::parse_or_nothing<nlohmann::json>(text).value_or(nlohmann::json());
    const auto values = document.is_object() ? document.find("values") : document.end();
    if (values == document.end() || !values->is_array() || values->size() != policy_names.size()) {
        return std::nullopt;
    }
    std::vector<PolicyChange> changes;
    for (std::size_t i = 0; i < policy_names.size(); ++i) {
        const auto& item = (*values)[i];
        if (!item.is_object() || item.value("name", "") != policy_names[i]) {
            return std::nullopt;
        }
        auto value = registry_value_from_json(item.value("value", nlohmann::json()));
        const auto previous = item.find("previous");
        if (!value || previous == item.end()) {
            return std::nullopt;
        }
        PolicyChange change{std::string(policy_names[i]), std::move(*value), std::nullopt};
        if (!previous->is_null()) {
            change.previous = registry_value_from_json(*previous);
            if (!change.previous) {
                return std::nullopt;
            }
        }
        changes.push_back(std::move(change));
    }
    return changes;
}

std::string refusal(std::string text) {
    return nlohmann::json{{"refused", std::move(text)}}.dump();
}

// A user's SID as the system writes it ("S-1-5-21-…"): digits and dashes after "S-1-".
bool plausible_sid(std::string_view sid) {
    if (!sid.starts_with("S-1-") || sid.size() > 200) {
        return false;
    }
    return sid.find_first_not_of("0123456789-", 4) == std::string_view::npos;
}

} // namespace

std::optional<PolicyWriteFailure> apply_policy_changes(platform::Registry& registry, platform::RegistryKey key,
                                                       const std::vector<PolicyChange>& changes) {
    for (std::size_t k = 0; k < changes.size(); ++k) {
        auto set = registry.set_value(key, changes[k].name, changes[k].value);
        if (set) {
            continue;
        }
        // Put back what this run already changed; a step that fails is noted and the rest still tried.
        bool complete = true;
        for (std::size_t i = 0; i < k; ++i) {
            const auto& change = changes[i];
            const auto restored = change.previous ? registry.set_value(key, change.name, *change.previous)
                                                  : registry.delete_value(key, change.name);
            complete = complete && (restored.has_value() || (!change.previous && restored.error().not_found()));
        }
        return PolicyWriteFailure{set.error().text, complete};
    }
    return std::nullopt;
}

std::string policy_request_text(const std::vector<PolicyChange>& changes) {
    nlohmann::json values = nlohmann::json::array();
    for (const auto& change : changes) {
        values.push_back({{"name", change.name},
                          {"value", value_json(change.value)},
                          {"previous", change.previous ? value_json(*change.previous) : nlohmann::json()}});
    }
    return nlohmann::json{{"values", std::move(values)}}.dump();
}

std::optional<PolicyAnswer> parse_policy_answer(std::string_view text) {
    const auto document = json_reader::parse_or_nothing<nlohmann::json>(text).value_or(nlohmann::json());
    if (!document.is_object()) {
        return std::nullopt;
    }
    if (const auto refused = document.find("refused"); refused != document.end() && refused->is_string()) {
        return PolicyAnswer{std::nullopt, refused->get<std::string>()};
    }
    const auto written = document.find("written");
    if (written == document.end() || !written->is_boolean()) {
        return std::nullopt;
    }
    if (written->get<bool>()) {
        return PolicyAnswer{};
    }
    const auto error = document.find("error");
    const auto complete = document.find("complete");
    if (error == document.end() || !error->is_string() || complete == document.end() || !complete->is_boolean()) {
        return std::nullopt;
    }
    return PolicyAnswer{PolicyWriteFailure{error->get<std::string>(), complete->get<bool>()}, std::nullopt};
}

std::string serve_policy_request(platform::Registry& registry, platform::RegistryRoot root, std::string_view user_root,
                                 std::string_view request) {
    if (root == platform::RegistryRoot::users && !plausible_sid(user_root)) {
        return refusal("用户标识无效");
    }
    const auto changes = parse_request(request);
    if (!changes) {
        return refusal("请求无效");
    }
    const std::string path = std::string(user_root) + "\\" + std::string(claude_policy_key);
    auto key = registry.create_for_write(root, path);
    if (!key) {
        return refusal("打开 Claude 用户策略失败：" + key.error().text);
    }
    platform::RegistryKeyGuard guard(registry, *key);
    if (const auto failure = apply_policy_changes(registry, *key, *changes)) {
        return nlohmann::json{{"written", false}, {"error", failure->error}, {"complete", failure->complete}}.dump();
    }
    return nlohmann::json{{"written", true}}.dump();
}

} // namespace kelvor::toolconfig
