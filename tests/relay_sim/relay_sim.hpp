#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// A local stand-in for the relay: account API under /api/v1, model gateway under /v1, the authorize
// page, and a control surface under /__sim that scripts use to steer a simulator in another process.
// Everything listens on 127.0.0.1 only.
namespace kelvor::relay_sim {

using Json = nlohmann::ordered_json;

// A request as the simulator received it. Control requests (/__sim/...) are not recorded.
struct RecordedRequest {
    std::string method;
    std::string path;                           // without the query, e.g. "/api/v1/auth/me"
    std::string target;                         // as sent on the request line, query included
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    bool has_header(std::string_view name) const;
    std::string header(std::string_view name) const; // empty when absent
};

// A fixed answer that replaces what a route would normally do.
struct CannedResponse {
    enum class Kind {
        body,         // the status with the given body and content type
        hang,         // accept the request and never answer (until the simulator stops)
        hang_in_body, // send status and headers and a first byte of the body, then stall
        endless,      // send status and headers, then a chunked body of spaces for as long as it is read
    };
    Kind kind = Kind::body;
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::optional<std::string> location; // sent as "Location" when set

    static CannedResponse json(int status, const Json& body);
    static CannedResponse html(int status);
    static CannedResponse empty(int status);
    static CannedResponse not_json(int status);
    static CannedResponse redirect(int status, std::string location);
    static CannedResponse hang();
    static CannedResponse hang_in_body(int status);
    static CannedResponse endless(int status);
};

struct Tokens {
    std::string access_token;
    std::string refresh_token;
};

struct Options {
    std::uint16_t port = 0; // 0: a free port chosen by the system
    bool demo = false;      // richer demo data (more keys, groups and usage)
};

class RelaySim {
public:
    // Starts listening on 127.0.0.1 and serving on a background thread. Throws std::runtime_error when
    // the port cannot be bound.
    static std::unique_ptr<RelaySim> start(Options options = {});
    ~RelaySim(); // stops serving and releases every hanging request

    RelaySim(const RelaySim&) = delete;
    RelaySim& operator=(const RelaySim&) = delete;

    std::string origin() const; // "http://127.0.0.1:<port>"
    std::uint16_t port() const;

    // Sessions of an account: "demo" (the default) or "large", whose balance, costs and request counts
    // are the largest figures the interface must show whole. Throws std::invalid_argument otherwise.
    Tokens issue_tokens(std::string_view account = "demo");
    void expire_access_token(const std::string& access_token); // "auth/me" and friends then answer 401
    void revoke_refresh_token(const std::string& refresh_token);

    // Creates an active API key in the demo account and answers its secret; the model gateway accepts it.
    std::string issue_api_key(const std::string& name = "sim key");

    // Replaces the answer of one route. `method` is "GET", "POST", ... or "*" for any; `path` is the
    // request path without query ("/api/v1/user/profile", "/v1/models"). `times` limits how many
    // requests get the canned answer before the route behaves normally again (nullopt: until cleared).
    void override_route(std::string method, std::string path, CannedResponse response,
                        std::optional<std::size_t> times = std::nullopt);
    void clear_overrides();

    // Delays every answer to requests on `path` ("/v1/models"; "*" for every path without a delay of
    // its own) by `delay`; zero removes it. Delayed requests are still answered side by side.
    void set_answer_delay(std::string path, std::chrono::milliseconds delay);

    // Traffic seen so far, in arrival order.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    std::size_t count(std::string_view path) const; // requests whose path equals `path`
    std::size_t total_requests() const;
    void clear_requests();

    // Account data as the simulator holds it (for assertions).
    Json keys_snapshot() const;

    // The OAuth authorization code the authorize page would hand out, without going through the page:
    // bound to the challenge, client id and redirect uri; single use.
    std::string issue_authorization_code(const std::string& code_challenge, const std::string& client_id,
                                         const std::string& redirect_uri);

    struct Impl;

private:
    explicit RelaySim(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace kelvor::relay_sim
