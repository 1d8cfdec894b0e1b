#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/http_client.hpp"

namespace kelvor::relay {

// The User-Agent every request of the managed client carries.
std::string kelvor_user_agent();

// The settings of the managed client: our User-Agent, 10 s to connect, 30 s for a whole request.
platform::HttpClientOptions kelvor_client_options();

// The managed relay client: one pooled HTTP client and the relay origin it talks to. It caches
// nothing else; every call reads the session afresh. Read-only after construction and shared by all
// relay calls.
class KelvorClient {
public:
    // The client the program uses, with the settings of kelvor_client_options().
    static Result<std::unique_ptr<KelvorClient>> create(std::string origin);
    // The same with other settings; tests use it to shorten the timeouts.
    static Result<std::unique_ptr<KelvorClient>> create(std::string origin, platform::HttpClientOptions options);

    const std::string& origin() const { return m_origin; }
    const platform::HttpClient& http() const { return *m_http; }

private:
    KelvorClient(std::string origin, std::unique_ptr<platform::HttpClient> http)
        : m_origin(std::move(origin)), m_http(std::move(http)) {}

    std::string m_origin;
    std::unique_ptr<platform::HttpClient> m_http;
};

} // namespace kelvor::relay
