#include "shell/handlers.hpp"

namespace kelvor::toolconfig {

Result<Json> configure_tool_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("configure_tool");
}

} // namespace kelvor::toolconfig
