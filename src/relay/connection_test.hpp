#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/http_client.hpp"

namespace kelvor::relay {

// The client settings of a connection test: no User-Agent of ours, 10 s to connect, 30 s in all.
platform::HttpClientOptions connection_test_options();

// Asks the model gateway of `origin` for the models `api_key` may use, the way an AI tool would, with
// a client of its own that lives only for this test. Answers {"message", "models"}.
Result<Json> test_tool_connection(std::string_view tool_id, std::string_view api_key, std::string_view origin,
                                  const platform::HttpClientOptions& options = connection_test_options());

} // namespace kelvor::relay
