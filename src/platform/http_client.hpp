#pragma once

#include <chrono>
#include <cstddef>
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

// The most of an answer's body a request keeps unless it asks for less: the largest real answer (a
// page of 100 keys with their usage) is well under 1 MiB.
inline constexpr std::size_t default_max_body_bytes = 4 * 1024 * 1024;

struct HttpRequest {
    std::string method; // "GET", "POST", "PUT", "DELETE"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // When false, an answer outside 200-299 is returned as soon as its status is known; its body is
    // neither waited for nor read.
    bool read_body_of_failures = true;
    // Counted as the bytes arrive: a body that grows past it is not read any further and comes back
    // as one that could not be read to its end, whatever its Content-Length said.
    std::size_t max_body_bytes = default_max_body_bytes;
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;
    // False when the status and headers arrived but the body could not be read to its end (the
    // connection broke, the total timeout ran out while reading, or the body outgrew the request's
    // max_body_bytes). `body` then holds what arrived, at most max_body_bytes.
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
