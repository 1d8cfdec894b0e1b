/*
 * Gathers the account's figures into one JSON object through successive GET calls. The profile and
 * keys are fetched first, and an error in either ends the work before the remaining calls are
 * made. A failure in a later call is replaced by an empty value and is not reported to the caller.
 */
#include "relay/overview.hpp"

#include <cmath>

#include "relay/relay_request.hpp"

namespace kelvor::relay {

void add_today_cost(Json& usage) {
    // A failed usage call arrives here as null and leaves unchanged.
    if (!usage.is_object()) {
        return;
    }
    const auto platforms = usage.find("by_platform");
    if (platforms == usage.end() || !platforms->is_array()) {
        return;
    }
    // Non-numeric costs are skipped: 1.5, "2" and 0.25 add up to 1.75. An empty array gives 0.0,
    // not null.
    double sum = 0.0;
    for (const auto& platform : *platforms) {
        if (!platform.is_object()) {
            continue;
        }
        if (const auto cost = platform.find("today_actual_cost"); cost != platform.end() && cost->is_number()) {
            sum += cost->get<double>();
        }
    }
    // JSON has no infinity or NaN, so a sum that overflows is stored as null.
    usage["today_cost"] = std::isfinite(sum) ? Json(sum) : Json(nullptr);
}

Result<Json> get_overview(const KelvorClient& client, std::string_view access_token) {
    auto profile = relay_get(client, "user/profile", access_token);
    if (!profile) {
        return std::unexpected(profile.error());
    }
    auto keys = relay_get(
        client, "keys?page=1&page_size=100&sort_by=created_at&sort_order=desc&timezone=Asia%2FShanghai", access_token);
    if (!keys) {
        return std::unexpected(keys.error());
    }
    // The secondary figures are a nicety: the page still works without them.
    Json groups = relay_get(client, "groups/available?timezone=Asia%2FShanghai", access_token).value_or(Json::array());
    Json rates = relay_get(client, "groups/rates", access_token).value_or(Json::array());
    Json usage =
        relay_get(client, "usage/dashboard/stats?timezone=Asia%2FShanghai", access_token).value_or(Json(nullptr));
    Json subscriptions = relay_get(client, "subscriptions/summary", access_token).value_or(Json::object());
    // This must run before usage is moved into the answer below.
    add_today_cost(usage);

    Json overview = Json::object();
    overview["profile"] = std::move(*profile);
    overview["keys"] = std::move(*keys);
    overview["groups"] = std::move(groups);
    overview["rates"] = std::move(rates);
    overview["usage"] = std::move(usage);
    overview["subscriptions"] = std::move(subscriptions);
    return overview;
}

} // namespace kelvor::relay
