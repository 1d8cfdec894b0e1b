#pragma once

#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/credential_store.hpp"
#include "relay/kelvor_client.hpp"
#include "session/session_store.hpp"

namespace kelvor::session {

// Signs in with an access token the user already has: trims it, checks its length (32 to 8192 UTF-8
// bytes), asks the relay for the profile with it and stores it as the whole session (dropping any
// refresh token). Answers the profile.
Result<Json> login_with_token(const relay::KelvorClient& client, platform::CredentialStore& store,
                              std::string_view token);

// Decides whether the stored session is still usable and answers the profile, or null when there is
// no usable session. A rejected access token is refreshed once; a rejected refresh forgets the session.
Result<Json> restore_session(const relay::KelvorClient& client, platform::CredentialStore& store);

// What a restore answered, and the session it left in the store: `known` is false when a failed write
// or delete (or a failed read) leaves that open.
struct RestoreOutcome {
    Result<Json> answer;
    bool known = false;
    std::optional<SessionSecret> stored;
};

// restore_session, telling also what it left stored.
RestoreOutcome restore_session_reporting(const relay::KelvorClient& client, platform::CredentialStore& store);

// Forgets the session on this computer. No relay call; a pending browser sign-in is left alone.
Result<Json> logout_local(platform::CredentialStore& store);

} // namespace kelvor::session
