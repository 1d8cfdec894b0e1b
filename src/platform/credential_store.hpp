#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kelvor::platform {

// The name of one stored secret: the key it is found by (target) and the account name stored with it.
struct CredentialName {
    std::string target;
    std::string user;
};

// The record that holds the user's session: "<application identifier>/kelvor-session", user "kelvor-session".
CredentialName session_credential_name();

// The largest secret any store accepts. It is the limit of a generic credential in the Windows
// Credential Manager; every store enforces it so that a session that works on one system works on all.
inline constexpr std::size_t max_secret_bytes = 2560;

// The operating system's store for the session secret: one named secret of the current user, read,
// replaced whole and deleted. The public operations are the same for every store: they check the size
// limit and word the failures; an implementation only supplies the three raw system calls, which answer
// the system's own error text ("<message> (os error N)" where the system has codes).
class CredentialStore {
public:
    explicit CredentialStore(CredentialName name) : m_name(std::move(name)) {}
    virtual ~CredentialStore() = default;
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    const CredentialName& name() const { return m_name; }

    // The stored bytes exactly as written, or nothing when no such secret exists.
    // Failure: "读取会话失败：{system error}".
    Result<std::optional<std::string>> read();

    // Creates or replaces the secret. Longer than max_secret_bytes: "会话超过 Windows 凭据容量上限" and
    // nothing is written. Failure of the system: "保存会话失败：{system error}".
    Status write(std::string_view bytes);

    // Deletes the secret; a secret that does not exist counts as deleted.
    // Failure: "清除会话失败：{system error}".
    Status remove();

protected:
    virtual Result<std::optional<std::string>> read_secret() = 0;
    virtual Status write_secret(std::string_view bytes) = 0;
    // Answers success when nothing was there to delete.
    virtual Status remove_secret() = 0;

private:
    CredentialName m_name;
};

// The store of the session record (make_session_credential_store: on Linux with the session file of
// machines without a keyring), or the plain system store (Credential Manager on Windows, the Secret
// Service elsewhere) for another name (tests use their own names so they never touch the user's).
std::unique_ptr<CredentialStore> make_system_credential_store();
std::unique_ptr<CredentialStore> make_system_credential_store(CredentialName name);

} // namespace kelvor::platform
