#pragma once

#include <memory>

namespace kelvor::platform {

// The operating system's store for the session secret.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
};

std::unique_ptr<CredentialStore> make_system_credential_store();

} // namespace kelvor::platform
