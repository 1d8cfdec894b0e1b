#include "platform/session_storage.hpp"

namespace kelvor::platform {

// Every Windows installation has the Credential Manager, so the session never needs a file here.
std::unique_ptr<CredentialStore> make_session_credential_store(CredentialName name) {
    return make_system_credential_store(std::move(name));
}

Status allow_session_file() {
    return fail("Windows 上会话始终保存在 Windows 凭据管理器中，不支持 --insecure-storage");
}

std::string_view system_store_label() {
    return "Windows 凭据管理器";
}

Result<std::optional<SessionLocation>> session_location() {
    auto bytes = make_system_credential_store()->read();
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    if (!*bytes) {
        return std::optional<SessionLocation>();
    }
    return std::optional<SessionLocation>(SessionLocation{false, std::string(system_store_label())});
}

} // namespace kelvor::platform
