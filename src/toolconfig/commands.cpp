#include "platform/registry.hpp"
#include "relay/kelvor_client.hpp"
#include "relay/relay_request.hpp"
#include "shell/handlers.hpp"
#include "toolconfig/backups.hpp"
#include "toolconfig/configure.hpp"

namespace kelvor::toolconfig {

namespace {

ConfigEnvironment environment_of(shell::Services& services, platform::Registry* registry) {
    const std::string& origin = services.client.origin();
    return system_environment(origin, relay::relay_api_base(origin), registry);
}

} // namespace

Result<Json> configure_tool_command(shell::Services& services, const shell::CommandArgs& args) {
    const auto registry = platform::make_system_registry();
    const auto env = environment_of(services, registry.get());
    auto outcome = configure_tool(env, args.string("toolId"), args.string("apiKey"), args.string("model"));
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return outcome->to_json();
}

Result<Json> list_backups_command(shell::Services& services, const shell::CommandArgs& args) {
    const auto env = environment_of(services, nullptr);
    auto entries = list_backups(env, args.optional_string("toolId"));
    if (!entries) {
        return std::unexpected(entries.error());
    }
    Json list = Json::array();
    for (const auto& entry : *entries) {
        list.push_back(entry.to_json());
    }
    return list;
}

Result<Json> preview_backup_command(shell::Services& services, const shell::CommandArgs& args) {
    const auto registry = platform::make_system_registry();
    auto preview = preview_backup(environment_of(services, registry.get()), args.string("path"));
    if (!preview) {
        return std::unexpected(preview.error());
    }
    return preview->to_json();
}

Result<Json> restore_backup_command(shell::Services& services, const shell::CommandArgs& args) {
    const auto registry = platform::make_system_registry();
    auto outcome = restore_backup(environment_of(services, registry.get()), args.string("path"));
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return outcome->to_json();
}

} // namespace kelvor::toolconfig
