#include "shell/handlers.hpp"

namespace kelvor::relay {

Result<Json> get_overview_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("get_overview");
}
Result<Json> list_api_keys_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("list_api_keys");
}
Result<Json> create_api_key_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("create_api_key");
}
Result<Json> update_api_key_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("update_api_key");
}
Result<Json> delete_api_key_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("delete_api_key");
}
Result<Json> test_tool_connection_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("test_tool_connection");
}

} // namespace kelvor::relay
