#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/credential_store.hpp"

namespace kelvor::platform {

// The store that holds the user's session in this program: the system's own store first (the
// Credential Manager on Windows, the Secret Service elsewhere). When that store cannot be reached (a
// server reached over SSH, a container, a key-based SSH login without a logon session) or holds no
// session, the session file is read, kept unencrypted but readable by its owner only
// (platform/session_file.hpp). The file is written only in a process that called allow_session_file,
// and only when the store cannot be reached; deleting the session removes it from both places.
std::unique_ptr<CredentialStore> make_session_credential_store(CredentialName name);

// Lets this process keep the session in the session file when the system's store cannot be reached.
// The command line asks for it on `kelvor login --insecure-storage`, never on its own, and the desktop
// app never does.
Status allow_session_file();

// The name the command line shows for the system's own store: "系统密钥服务" (or "Windows 凭据管理器").
std::string_view system_store_label();

// Where the session of this user is kept now, or nothing when no session is stored. Failures are
// those of reading the session.
struct SessionLocation {
    bool in_file = false;
    std::string text; // system_store_label(), or the session file's path
};
Result<std::optional<SessionLocation>> session_location();

} // namespace kelvor::platform
