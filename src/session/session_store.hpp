#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/credential_store.hpp"

namespace kelvor::session {

// The user's sign-in as it is kept in the credential store. No copy of it lives in memory between
// commands: each command reads it afresh, so the store is the one truth about being signed in.
struct SessionSecret {
    std::string access_token;
    std::optional<std::string> refresh_token;

    bool operator==(const SessionSecret&) const = default;
};

// The stored form: compact UTF-8 JSON, "access_token" first, "refresh_token" only when present.
Result<std::string> stored_form(const SessionSecret& secret);

// Reads the stored form: an object with a string "access_token" and an optional "refresh_token" that
// is a string or null; other members are ignored, any member given twice is refused. Failures are the
// messages "系统凭据不是有效 UTF-8：…" and "本机会话格式无效：…".
Result<SessionSecret> parse_stored_form(std::string_view bytes);

// Nothing when no session is stored. A damaged record is reported, never repaired or deleted here.
Result<std::optional<SessionSecret>> load_session(platform::CredentialStore& store);

// Replaces the stored record whole; an oversized record leaves the old one in place.
Status save_session(platform::CredentialStore& store, const SessionSecret& secret);

// Deletes the record; deleting nothing succeeds.
Status clear_session(platform::CredentialStore& store);

// The stored access token, or "尚未登录" when there is no session.
Result<std::string> require_session(platform::CredentialStore& store);

} // namespace kelvor::session
