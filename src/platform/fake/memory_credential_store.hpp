#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/credential_store.hpp"

namespace kelvor::platform::fake {

// A credential store held in memory, for unit tests of the session logic. Each operation can be made
// to fail with a given system text, to exercise the callers' failure paths.
class MemoryCredentialStore final : public CredentialStore {
public:
    MemoryCredentialStore() : CredentialStore(session_credential_name()) {}
    explicit MemoryCredentialStore(CredentialName name) : CredentialStore(std::move(name)) {}

    // The stored bytes, bypassing the public operations (to plant damaged records or inspect them).
    std::optional<std::string> stored() const;
    void plant(std::optional<std::string> bytes);

    // Set to make the next and all later calls of that operation fail with this text; nothing to stop.
    std::optional<std::string> read_failure;
    std::optional<std::string> write_failure;
    std::optional<std::string> remove_failure;

    int writes() const;

protected:
    Result<std::optional<std::string>> read_secret() override;
    Status write_secret(std::string_view bytes) override;
    Status remove_secret() override;

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_bytes;
    int m_writes = 0;
};

} // namespace kelvor::platform::fake
