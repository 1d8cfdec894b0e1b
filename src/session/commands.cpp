#include "shell/handlers.hpp"

namespace kelvor::session {

Result<Json> restore_session_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("restore_session");
}
Result<Json> login_with_token_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("login_with_token");
}
Result<Json> start_browser_login_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("start_browser_login");
}
Result<Json> cancel_browser_login_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("cancel_browser_login");
}
Result<Json> logout_local_command(shell::Services&, const shell::CommandArgs&) {
    return shell::not_available("logout_local");
}

} // namespace kelvor::session
