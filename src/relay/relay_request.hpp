#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/http_client.hpp"
#include "relay/kelvor_client.hpp"

namespace kelvor::relay {

enum class Method { get, post, put, del };

// What a success (200-299) whose body is empty means: unreadable data for calls that need an answer,
// or JSON null for calls whose success says all (updating and deleting a key: a 204 means done).
enum class EmptySuccess { unreadable, null };

// How much of an answer is read before it counts as unreadable. Account answers (profile, key pages
// with usage, dashboards) are well under 1 MiB; the token answers of sign-in and refresh hold two
// tokens and a profile.
inline constexpr std::size_t account_answer_limit = platform::default_max_body_bytes;
inline constexpr std::size_t token_answer_limit = 64 * 1024;

// One call to the relay's account API at "<origin>/api/v1/<path>". The path is checked before any
// traffic; an empty token sends no Authorization header. On success the answer's envelope is
// unwrapped; on failure Error.status carries the HTTP status exactly when the relay answered outside
// 200-299.
Result<Json> relay_request(const KelvorClient& client, Method method, std::string_view path, std::string_view token,
                           const std::optional<Json>& body, EmptySuccess empty = EmptySuccess::unreadable,
                           std::size_t max_body_bytes = account_answer_limit);

Result<Json> relay_get(const KelvorClient& client, std::string_view path, std::string_view token);
Result<Json> relay_post(const KelvorClient& client, std::string_view path, std::string_view token, const Json& body);
Result<Json> relay_put(const KelvorClient& client, std::string_view path, std::string_view token, const Json& body);
Result<Json> relay_delete(const KelvorClient& client, std::string_view path, std::string_view token);

// "<origin>/api/v1" for the client's origin.
std::string account_api_base(const KelvorClient& client);
// "<origin>/v1", the model API the configured tools call, for any origin (trailing slashes of the
// origin are dropped). The account API lives apart, at account_api_base.
std::string relay_api_base(std::string_view origin);

} // namespace kelvor::relay
