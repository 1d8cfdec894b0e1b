#include "commands/handlers.hpp"
#include "platform/proxy.hpp"
#include "relay/api_keys.hpp"
#include "relay/connection_test.hpp"
#include "relay/kelvor_client.hpp"
#include "relay/overview.hpp"
#include "relay/relay_request.hpp"
#include "session/session_store.hpp"

namespace kelvor::relay {
namespace {

// The payload the interface sent; a JSON null is passed on as null.
Json payload_of(const shell::CommandArgs& args) {
    return args.has("payload") ? args.value("payload") : Json(nullptr);
}

} // namespace

Result<Json> get_overview_command(shell::Services& services, const shell::CommandArgs&) {
    const auto token = session::require_session(services.credentials);
    if (!token) {
        return std::unexpected(token.error());
    }
    return get_overview(services.client, *token);
}

Result<Json> list_api_keys_command(shell::Services& services, const shell::CommandArgs& args) {
    const auto token = session::require_session(services.credentials);
    if (!token) {
        return std::unexpected(token.error());
    }
    return list_api_keys(services.client, *token, args.optional_u32("page"), args.optional_u32("pageSize"));
}

Result<Json> create_api_key_command(shell::Services& services, const shell::CommandArgs& args) {
    const auto token = session::require_session(services.credentials);
    if (!token) {
        return std::unexpected(token.error());
    }
    return create_api_key(services.client, *token, payload_of(args));
}

Result<Json> update_api_key_command(shell::Services& services, const shell::CommandArgs& args) {
    const auto token = session::require_session(services.credentials);
    if (!token) {
        return std::unexpected(token.error());
    }
    return update_api_key(services.client, *token, args.u64("id"), payload_of(args));
}

Result<Json> delete_api_key_command(shell::Services& services, const shell::CommandArgs& args) {
    const auto token = session::require_session(services.credentials);
    if (!token) {
        return std::unexpected(token.error());
    }
    return delete_api_key(services.client, *token, args.u64("id"));
}

// The connection test needs no session and builds its own client; it only borrows the relay origin.
Result<Json> test_tool_connection_command(shell::Services& services, const shell::CommandArgs& args) {
    return test_tool_connection(args.string("toolId"), args.string("apiKey"), services.client.origin());
}

// The proxy the relay calls go through, for the settings page: {"source": "direct" | "environment" |
// "system", "proxy": the proxy's address without credentials, or null}. Asked of the same settings the
// HTTP client follows, for the account API's address.
Result<Json> network_proxy_command(shell::Services& services, const shell::CommandArgs&) {
    const auto choice = platform::proxy_for(account_api_base(services.client) + "/");
    if (!choice) {
        return std::unexpected(choice.error());
    }
    Json answer = Json::object();
    switch (choice->source) {
    case platform::ProxyChoice::Source::direct:
        answer["source"] = "direct";
        break;
    case platform::ProxyChoice::Source::environment:
        answer["source"] = "environment";
        break;
    case platform::ProxyChoice::Source::system:
        answer["source"] = "system";
        break;
    }
    answer["proxy"] = choice->proxy.empty() ? Json(nullptr) : Json(choice->proxy);
    // The origin the calls go to: in development builds another than the interface was built with.
    answer["origin"] = services.client.origin();
    return answer;
}

} // namespace kelvor::relay
