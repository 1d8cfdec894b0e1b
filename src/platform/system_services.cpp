#include "platform/credential_store.hpp"
#include "platform/url_opener.hpp"

namespace kelvor::platform {

std::unique_ptr<CredentialStore> make_system_credential_store() {
    return std::make_unique<CredentialStore>();
}

std::unique_ptr<UrlOpener> make_system_url_opener() {
    return std::make_unique<UrlOpener>();
}

} // namespace kelvor::platform
