#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "relay/kelvor_client.hpp"

namespace kelvor::relay {

// Everything the overview page shows about the account, gathered with `access_token` in six calls
// made one after the other: {"profile", "keys", "groups", "rates", "usage", "subscriptions"}. Only
// the profile and the first key page are required; the others fall back to empty values.
Result<Json> get_overview(const KelvorClient& client, std::string_view access_token);

// Adds "today_cost", the sum of the numeric "today_actual_cost" over "by_platform", to a usage
// answer that is an object holding a "by_platform" array. Other answers stay as they are.
void add_today_cost(Json& usage);

} // namespace kelvor::relay
