#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"

// The three Secret Service calls behind the Linux credential store. Their failures say whether the
// service could be reached at all, so that the session store can tell a machine without a keyring (a
// server reached over SSH, a container) from a keyring that answered with an error.
namespace kelvor::platform::secret_service {

struct Failure {
    // True when no Secret Service answered: there is no session bus, nothing owns the service's name
    // and nothing could be started for it, or the call went unanswered. False when the service itself
    // answered with an error (a locked keyring, a refused access).
    bool unreachable = false;
    // "无法访问系统密钥服务（Secret Service）：{GLib's text}".
    std::string text;
};

template <class T>
using Outcome = std::expected<T, Failure>;

// The stored bytes, or nothing when no item carries this name.
Outcome<std::optional<std::string>> read(const CredentialName& name);

// Creates or replaces the item in the default collection.
Outcome<void> write(const CredentialName& name, std::string_view bytes);

// Deletes the item; an item that does not exist counts as deleted.
Outcome<void> remove(const CredentialName& name);

} // namespace kelvor::platform::secret_service
