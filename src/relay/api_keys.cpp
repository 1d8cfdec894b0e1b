#include "relay/api_keys.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "core/text.hpp"
#include "relay/relay_request.hpp"

namespace kelvor::relay {
namespace {

constexpr std::string_view list_member_names[] = {"items",    "list", "records", "data",
                                                  "api_keys", "keys", "results", "stats"};
constexpr std::string_view usage_target_names[] = {"items", "list", "records", "data"};

// Nesting deeper than this is not a key list; the limit keeps a hostile answer from exhausting the stack.
constexpr int max_list_depth = 64;

std::string number_text(const Json& number) {
    if (number.is_number_unsigned()) {
        return std::to_string(number.get<std::uint64_t>());
    }
    if (number.is_number_integer()) {
        return std::to_string(number.get<std::int64_t>());
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number.get<double>());
    return std::string(buffer, result.ptr);
}

void extract_into(const Json& value, std::vector<const Json*>& out, int depth) {
    if (depth > max_list_depth) {
        return;
    }
    if (value.is_array()) {
        for (const auto& element : value) {
            out.push_back(&element);
        }
        return;
    }
    if (!value.is_object()) {
        return;
    }
    for (const auto name : list_member_names) {
        if (const auto member = value.find(name); member != value.end()) {
            extract_into(*member, out, depth + 1);
            if (!out.empty()) {
                return;
            }
        }
    }
    std::vector<std::pair<const std::string*, const Json*>> objects;
    for (const auto& [name, member] : value.items()) {
        if (member.is_object()) {
            objects.emplace_back(&name, &member);
        }
    }
    std::sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    for (const auto& [name, member] : objects) {
        out.push_back(member);
    }
}

std::string keys_page_path(std::uint32_t page, std::uint32_t page_size) {
    return "keys?page=" + std::to_string(page) + "&page_size=" + std::to_string(page_size) +
           "&sort_by=created_at&sort_order=desc&timezone=Asia%2FShanghai";
}

// The array of K whose key objects receive their usage: K itself, or the first array among the
// usual list members.
Json* usage_target(Json& keys) {
    if (keys.is_array()) {
        return &keys;
    }
    if (!keys.is_object()) {
        return nullptr;
    }
    for (const auto name : usage_target_names) {
        if (const auto member = keys.find(name); member != keys.end() && member->is_array()) {
            return &*member;
        }
    }
    return nullptr;
}

} // namespace

std::optional<std::string> key_id_of(const Json& record, std::span<const std::string_view> names) {
    if (!record.is_object()) {
        return std::nullopt;
    }
    for (const auto name : names) {
        const auto member = record.find(name);
        if (member == record.end()) {
            continue;
        }
        if (member->is_string()) {
            const auto trimmed = text::trim(member->get_ref<const std::string&>());
            if (!trimmed.empty()) {
                return std::string(trimmed);
            }
        } else if (member->is_number()) {
            return number_text(*member);
        }
    }
    return std::nullopt;
}

std::vector<const Json*> extract_key_list(const Json& value) {
    std::vector<const Json*> out;
    extract_into(value, out, 0);
    return out;
}

std::optional<std::uint64_t> numeric_key_id(std::string_view id) {
    if (!id.empty() && id.front() == '+') {
        id.remove_prefix(1);
    }
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    const auto result = std::from_chars(id.data(), id.data() + id.size(), number);
    if (result.ec != std::errc() || result.ptr != id.data() + id.size()) {
        return std::nullopt;
    }
    return number;
}

Result<Json> list_api_keys(const KelvorClient& client, std::string_view access_token, std::optional<std::uint32_t> page,
                           std::optional<std::uint32_t> page_size) {
    const std::uint32_t page_number = page.value_or(0) == 0 ? 1 : *page;
    const std::uint32_t size = std::clamp<std::uint32_t>(page_size.value_or(50), 1, 100);

    auto keys = relay_get(client, keys_page_path(page_number, size), access_token);
    if (!keys) {
        return keys;
    }

    Json ids = Json::array();
    for (const Json* record : extract_key_list(*keys)) {
        if (!record->is_object()) {
            continue;
        }
        if (const auto id = key_id_of(*record, key_record_id_names)) {
            if (const auto number = numeric_key_id(*id)) {
                ids.push_back(*number);
            }
        }
    }
    if (ids.empty()) {
        return keys;
    }

    // Usage figures are extra: when they cannot be had, the list is shown without them.
    const auto usage = relay_post(client, "usage/dashboard/api-keys-usage", access_token, Json{{"api_key_ids", ids}});
    if (!usage) {
        return keys;
    }
    std::map<std::string, Json, std::less<>> usage_by_id;
    for (const Json* entry : extract_key_list(*usage)) {
        if (!entry->is_object()) {
            continue;
        }
        if (auto id = key_id_of(*entry, usage_entry_id_names)) {
            usage_by_id.insert_or_assign(std::move(*id), *entry);
        }
    }
    if (usage_by_id.empty()) {
        return keys;
    }

    Json* target = usage_target(*keys);
    if (target == nullptr) {
        return keys;
    }
    for (auto& record : *target) {
        if (!record.is_object()) {
            continue;
        }
        if (const auto id = key_id_of(record, key_record_id_names)) {
            if (const auto found = usage_by_id.find(*id); found != usage_by_id.end()) {
                record["usage"] = found->second;
            }
        }
    }
    return keys;
}

Result<Json> create_api_key(const KelvorClient& client, std::string_view access_token, const Json& payload) {
    return relay_post(client, "keys", access_token, payload);
}

Result<Json> update_api_key(const KelvorClient& client, std::string_view access_token, std::uint64_t id,
                            const Json& payload) {
    // The key was changed when the relay says so, even without a body to show for it.
    return relay_request(client, Method::put, "keys/" + std::to_string(id), access_token, payload, EmptySuccess::null);
}

Result<Json> delete_api_key(const KelvorClient& client, std::string_view access_token, std::uint64_t id) {
    return relay_request(client, Method::del, "keys/" + std::to_string(id), access_token, std::nullopt,
                         EmptySuccess::null);
}

} // namespace kelvor::relay
