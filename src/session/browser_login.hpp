#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "commands/event_sink.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/credential_store.hpp"
#include "platform/url_opener.hpp"
#include "relay/kelvor_client.hpp"
#include "session/native_auth_state.hpp"

namespace kelvor::shell {
struct Services;
}

namespace kelvor::session {

inline constexpr const char* oauth_client_id = "plexuna-desktop";
inline constexpr const char* oauth_redirect_uri = "plexuna://oauth/callback";
inline constexpr const char* oauth_completed_event = "oauth://completed";
inline constexpr std::chrono::seconds pending_login_lifetime{600};

// "<origin>/oauth/authorize?" and the seven pairs client_id, redirect_uri, response_type, scope,
// state, code_challenge, code_challenge_method, form-urlencoded in that order. Fails with
// "授权地址配置无效" when the address is not a URL.
Result<std::string> authorize_url(std::string_view relay_origin, std::string_view state,
                                  std::string_view code_challenge);

// Prepares a verifier and a state, remembers them for ten minutes and opens the relay's authorize page
// in the default browser. Answers {"state": state}; the outcome arrives later as "oauth://completed".
Result<Json> start_browser_login(NativeAuthState& auth, platform::UrlOpener& opener, std::string_view relay_origin);

// Forgets a pending sign-in, if any. Answers null; no event.
Result<Json> cancel_browser_login(NativeAuthState& auth);

// Takes the pending sign-in out of the state when the callback's state matches it. Nothing means
// the callback is to be ignored (nothing pending, or another sign-in's state); the pending sign-in then
// stays. An expired match is removed and answered with "浏览器登录已过期，请重新发起".
Result<std::optional<PendingBrowserLogin>> take_pending_login(NativeAuthState& auth, std::string_view state);

// Sends "oauth://completed" with {"success", "user", "error"}.
void emit_oauth_completed(shell::EventSink& events, bool success, const Json& user,
                          const std::optional<std::string>& error);

// Finishes a browser sign-in from its callback URL: checks it against the pending sign-in, exchanges
// the code, stores the session and reports the outcome as exactly one event (none when the callback
// belongs to no pending sign-in).
void handle_oauth_callback(const relay::KelvorClient& client, platform::CredentialStore& store, NativeAuthState& auth,
                           shell::EventSink& events, std::string_view url);
void handle_oauth_callback(shell::Services& services, std::string_view url);

} // namespace kelvor::session
