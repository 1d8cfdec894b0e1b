/*
 * Builds the shared relay client from an origin and HTTP settings; the one-argument create fills
 * in the default settings and hands over to the other.
 */
#include "relay/kelvor_client.hpp"

#include "kelvor/build_config.hpp"

namespace kelvor::relay {

std::string kelvor_user_agent() {
    return std::string("KELVOR-Toolbox/") + build::version;
}

platform::HttpClientOptions kelvor_client_options() {
    return platform::HttpClientOptions{
        .user_agent = kelvor_user_agent(),
        .connect_timeout = std::chrono::seconds(10),
        .total_timeout = std::chrono::seconds(30),
    };
}

Result<std::unique_ptr<KelvorClient>> KelvorClient::create(std::string origin) {
    return create(std::move(origin), kelvor_client_options());
}

Result<std::unique_ptr<KelvorClient>> KelvorClient::create(std::string origin, platform::HttpClientOptions options) {
    auto http = platform::make_http_client(std::move(options));
    if (!http) {
        return std::unexpected(http.error());
    }
    // std::make_unique cannot reach the private constructor, so new is used and the pointer is
    // owned at once.
    return std::unique_ptr<KelvorClient>(new KelvorClient(std::move(origin), std::move(*http)));
}

} // namespace kelvor::relay
