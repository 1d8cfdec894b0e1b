#include "shell/handlers.hpp"

namespace kelvor::tools {

Result<Json> get_tool_statuses_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("get_tool_statuses");
}
Result<Json> install_tool_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("install_tool");
}
Result<Json> uninstall_tool_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("uninstall_tool");
}
Result<Json> launch_tool_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("launch_tool");
}
Result<Json> default_tool_directory_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("default_tool_directory");
}
Result<Json> select_tool_directory_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("select_tool_directory");
}

} // namespace kelvor::tools
