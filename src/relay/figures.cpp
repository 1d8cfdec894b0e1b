#include "relay/figures.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "core/text.hpp"
#include "relay/api_keys.hpp"

namespace kelvor::relay {

namespace {

constexpr std::string_view usage_members[] = {
    "used_quota",  "used",       "usage", "usage_amount",      "total_usage", "total_actual_cost",
    "actual_cost", "total_cost", "cost",  "today_actual_cost", "consumed",    "consumed_quota"};
constexpr std::string_view balance_members[] = {"balance", "quota", "remaining_balance"};
constexpr std::string_view total_members[] = {"total", "total_count", "count"};
constexpr std::string_view today_members[] = {"today_cost", "cost_today", "total_cost"};
constexpr std::string_view request_members[] = {"request_count", "total_requests", "requests"};

const Json* member(const Json* object, std::string_view name) {
    if (object == nullptr || !object->is_object()) {
        return nullptr;
    }
    const auto found = object->find(name);
    return found == object->end() ? nullptr : &*found;
}

} // namespace

std::optional<double> figure_number(const Json& value) {
    if (value.is_number()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? std::optional(number) : std::nullopt;
    }
    if (!value.is_string()) {
        return std::nullopt;
    }
    std::string_view digits = text::trim(value.get_ref<const std::string&>());
    // from_chars takes no leading "+"; a figure written with one is still that figure.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.starts_with('-')) {
            return std::nullopt;
        }
    }
    double number = 0;
    const auto end = digits.data() + digits.size();
    const auto parsed = std::from_chars(digits.data(), end, number, std::chars_format::general);
    if (parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

std::optional<double> first_figure(const Json* object, std::span<const std::string_view> names) {
    for (const auto name : names) {
        if (const Json* value = member(object, name)) {
            if (const auto number = figure_number(*value)) {
                return number;
            }
        }
    }
    return std::nullopt;
}

OverviewFigures overview_figures(const Json& overview) {
    OverviewFigures figures;
    figures.balance = first_figure(member(&overview, "profile"), balance_members);
    const Json* keys = member(&overview, "keys");
    figures.key_count = first_figure(keys, total_members).value_or(0);
    if (figures.key_count == 0 && keys != nullptr) {
        figures.key_count = static_cast<double>(extract_key_list(*keys).size());
    }
    const Json* usage = member(&overview, "usage");
    figures.today_cost = first_figure(usage, today_members);
    figures.requests = first_figure(usage, request_members);
    return figures;
}

std::optional<double> key_usage(const Json& key) {
    const Json* sources[] = {&key, member(&key, "usage"), member(&key, "usage_stats"), member(&key, "statistics")};
    for (const Json* source : sources) {
        if (source != nullptr && source->is_object()) {
            if (const auto used = first_figure(source, usage_members)) {
                return used;
            }
        }
    }
    return std::nullopt;
}

} // namespace kelvor::relay
