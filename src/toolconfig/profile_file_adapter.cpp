#include "platform/folders.hpp"
#include "toolconfig/adapters.hpp"
#include "toolconfig/targets.hpp"

namespace kelvor::toolconfig {

Result<ChangedLocations> configure_profile_file(const ConfigEnvironment& env, std::string_view label,
                                                MergeFunction merge, std::string_view api_key, std::string_view model) {
    auto path = config_file_of(env, label);
    if (!path) {
        return std::unexpected(path.error());
    }
    const RelaySettings relay{api_key, model, env.relay_origin, env.relay_api_base};
    auto written = update_config_file(env, label, *path,
                                      [&](const std::optional<std::string>& current) { return merge(current, relay); });
    if (!written) {
        return std::unexpected(written.error());
    }
    // A linked file is named with the file the link leads to, which is the one that changed.
    return ChangedLocations{written->display()};
}

} // namespace kelvor::toolconfig
