#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/registry.hpp"

// Setting the Claude desktop policy values with the all-or-nothing effect of a rollback, in this
// process or in the elevated helper. The helper only carries out what the calling side decided: the
// values and, for a rollback, what each held before (the calling side's snapshot).
namespace kelvor::toolconfig {

// The five Claude desktop policy values this program writes, in the order they are written and sent to
// the elevated helper.
inline constexpr std::array<std::string_view, 5> policy_names{"inferenceProvider", "inferenceGatewayBaseUrl",
                                                              "inferenceGatewayApiKey", "inferenceGatewayAuthScheme",
                                                              "inferenceCredentialKind"};
enum PolicyName : std::size_t {
    provider_value,
    base_url_value,
    api_key_value,
    auth_scheme_value,
    credential_kind_value
};

struct PolicyChange {
    std::string name;
    platform::RegistryValue value;
    std::optional<platform::RegistryValue> previous; // nothing: the value was absent
};

struct PolicyWriteFailure {
    std::string error;     // the failed set's error text
    bool complete = false; // every value set before it was put back
};

// Sets the values in order; when one fails, the ones already set are put back (set to their previous
// type and bytes, or deleted when they were absent) and the failure is answered.
std::optional<PolicyWriteFailure> apply_policy_changes(platform::Registry& registry, platform::RegistryKey key,
                                                       const std::vector<PolicyChange>& changes);

// A registry value as the policy's snapshots and the helper's requests write it: {"bytes": [0..255, ...],
// "type": 0..11}; nothing for anything else.
std::optional<platform::RegistryValue> registry_value_from_json(const nlohmann::json& json);

// The request the calling side sends to the elevated helper, and the helper's answer read back.
std::string policy_request_text(const std::vector<PolicyChange>& changes);
struct PolicyAnswer {
    std::optional<PolicyWriteFailure> failure; // nothing: written
    std::optional<std::string> refused;        // the helper wrote nothing: why
};
std::optional<PolicyAnswer> parse_policy_answer(std::string_view text);

// The helper's work: checks the request (exactly the five policy values, in order, with valid types)
// and applies it to "{user_root}\SOFTWARE\Policies\Claude" below `root` — HKEY_USERS and the calling
// user's SID when elevated, whatever account the elevation runs as. Answers the answer's text.
std::string serve_policy_request(platform::Registry& registry, platform::RegistryRoot root, std::string_view user_root,
                                 std::string_view request);

} // namespace kelvor::toolconfig
