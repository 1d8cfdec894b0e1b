#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The three calls on one generic credential of the current user, with the system's error code kept,
// so that the session store can tell "no logon session" (a key-based SSH login has no credential
// store) from the other failures.
namespace kelvor::platform::credential_manager {

struct Failure {
    unsigned long code = 0;
    std::string text; // the system's message followed by " (os error N)"
};

// ERROR_NO_SUCH_LOGON_SESSION: the process has no logon session with a credential store.
inline constexpr unsigned long no_logon_session = 1312;

std::expected<std::optional<std::string>, Failure> read(const std::wstring& target);
std::expected<void, Failure> write(const std::wstring& target, const std::wstring& user, std::string_view bytes);
// A credential that does not exist counts as deleted.
std::expected<void, Failure> remove(const std::wstring& target);

} // namespace kelvor::platform::credential_manager
