/*
 * Adapts the session commands to the functions behind them, picking the needed services and the
 * "token" argument and passing results on unchanged; only restoring makes a choice, between the
 * answer prepared at launch and a fresh restore.
 */
#include "commands/handlers.hpp"
#include "relay/kelvor_client.hpp"
#include "session/browser_login.hpp"
#include "session/early_restore.hpp"
#include "session/token_login.hpp"

// The session commands: each hands the services it needs to the function that does the work.
namespace kelvor::session {

Result<Json> restore_session_command(shell::Services& services, const shell::CommandArgs&) {
    if (services.early_restore != nullptr) {
        // The optional says whether a prepared answer may be used, and the result inside may
        // itself be an error, which is returned without a second try. This call can block while
        // the launch restore runs.
        if (auto answer = services.early_restore->take(services.credentials)) {
            return std::move(*answer);
        }
    }
    return restore_session(services.client, services.credentials);
}

Result<Json> login_with_token_command(shell::Services& services, const shell::CommandArgs& args) {
    return login_with_token(services.client, services.credentials, args.string("token"));
}

Result<Json> start_browser_login_command(shell::Services& services, const shell::CommandArgs&) {
    return start_browser_login(services.auth, services.url_opener, services.client.origin());
}

Result<Json> cancel_browser_login_command(shell::Services& services, const shell::CommandArgs&) {
    return cancel_browser_login(services.auth);
}

Result<Json> logout_local_command(shell::Services& services, const shell::CommandArgs&) {
    return logout_local(services.credentials);
}

} // namespace kelvor::session
