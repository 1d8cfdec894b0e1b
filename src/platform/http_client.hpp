#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace kelvor::platform {

// How a client behaves for every request it sends. Redirects are never followed: a 3xx answer is
// handed back like any other status.
struct HttpClientOptions {
    std::optional<std::string> user_agent; // none: the request carries no User-Agent of ours
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000}; // from sending the request to the end of the body
};

struct HttpRequest {
    std::string method; // "GET", "POST", "PUT", "DELETE"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // When false, an answer outside 200-299 is returned as soon as its status is known; its body is
    // neither waited for nor read.
    bool read_body_of_failures = true;
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;
    // False when the status and headers arrived but the body could not be read to its end (the
    // connection broke or the total timeout ran out while reading). `body` then holds what arrived.
    bool body_complete = true;
};

// One HTTP client with its own connection pool. Safe to use from any number of threads at once.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Fails, with the client's own description of what went wrong, when no response arrived: the URL
    // does not parse, name resolution, connection or TLS failed, or a timeout ran out before the status.
    virtual Result<HttpResponse> send(const HttpRequest& request) const = 0;

    virtual const HttpClientOptions& options() const = 0;
};

// The implementation of this operating system: libcurl on Linux, WinHTTP on Windows.
Result<std::unique_ptr<HttpClient>> make_http_client(HttpClientOptions options);

} // namespace kelvor::platform
