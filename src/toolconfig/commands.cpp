#include "platform/registry.hpp"
#include "relay/kelvor_client.hpp"
#include "relay/relay_request.hpp"
#include "shell/handlers.hpp"
#include "toolconfig/configure.hpp"

namespace kelvor::toolconfig {

Result<Json> configure_tool_command(shell::Services& services, const shell::CommandArgs& args) {
    const auto registry = platform::make_system_registry();
    const std::string& origin = services.client.origin();
    const auto env = system_environment(origin, relay::relay_api_base(origin), registry.get());
    auto outcome = configure_tool(env, args.string("toolId"), args.string("apiKey"), args.string("model"));
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return outcome->to_json();
}

} // namespace kelvor::toolconfig
