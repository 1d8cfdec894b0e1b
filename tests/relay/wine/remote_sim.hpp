#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "platform/http_client.hpp"

namespace kelvor::relay::testing {

// The relay simulator of another process, steered through its control surface. The Windows build
// runs its tests under Wine against a simulator that runs natively on the same loopback interface;
// run-against-sim.sh starts it and names its origin in KELVOR_TEST_RELAY_ORIGIN.
class RemoteSim {
public:
    static std::unique_ptr<RemoteSim> connect() {
        const char* origin = std::getenv("KELVOR_TEST_RELAY_ORIGIN");
        if (origin == nullptr || *origin == '\0') {
            return nullptr;
        }
        auto http = platform::make_http_client(platform::HttpClientOptions{});
        if (!http) {
            return nullptr;
        }
        return std::unique_ptr<RemoteSim>(new RemoteSim(origin, std::move(*http)));
    }

    const std::string& origin() const { return m_origin; }

    Json call(const std::string& method, const std::string& path, const Json& body = Json::object()) {
        platform::HttpRequest request;
        request.method = method;
        request.url = m_origin + path;
        if (method != "GET") {
            request.body = body.dump();
            request.headers.emplace_back("Content-Type", "application/json");
        }
        const auto response = m_http->send(request);
        EXPECT_TRUE(response.has_value()) << path << ": " << (response ? "" : response.error().message);
        if (!response) {
            return nullptr;
        }
        EXPECT_EQ(response->status, 200) << path << ": " << response->body;
        return Json::parse(response->body, nullptr, false);
    }

    // A route answers with the given control description ("kind", "status", "body", "location").
    void override_route(const std::string& method, const std::string& path, Json answer) {
        answer["method"] = method;
        answer["path"] = path;
        call("POST", "/__sim/override", answer);
    }
    void reset() {
        call("POST", "/__sim/clear-overrides");
        call("POST", "/__sim/clear-requests");
    }
    std::string access_token() { return call("POST", "/__sim/tokens")["access_token"].get<std::string>(); }
    std::string api_key() { return call("POST", "/__sim/api-keys")["key"].get<std::string>(); }
    Json requests() { return call("GET", "/__sim/requests"); }

private:
    RemoteSim(std::string origin, std::unique_ptr<platform::HttpClient> http)
        : m_origin(std::move(origin)), m_http(std::move(http)) {}

    std::string m_origin;
    std::unique_ptr<platform::HttpClient> m_http;
};

} // namespace kelvor::relay::testing
