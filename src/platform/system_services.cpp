#include "platform/credential_store.hpp"

#include "kelvor/build_config.hpp"
#include "platform/session_storage.hpp"

namespace kelvor::platform {

CredentialName session_credential_name() {
    return {std::string(build::identifier) + "/kelvor-session", "kelvor-session"};
}

std::unique_ptr<CredentialStore> make_system_credential_store() {
    return make_session_credential_store(session_credential_name());
}

Result<std::optional<std::string>> CredentialStore::read() {
    auto bytes = read_secret();
    if (!bytes) {
        return fail("读取会话失败：" + bytes.error().message);
    }
    return bytes;
}

Status CredentialStore::write(std::string_view bytes) {
    // The limit is checked here, before any system call, so that an oversized record never replaces
    // the stored one, whatever the system itself would accept.
    if (bytes.size() > max_secret_bytes) {
        return fail("会话超过 Windows 凭据容量上限");
    }
    auto written = write_secret(bytes);
    if (!written) {
        return fail("保存会话失败：" + written.error().message);
    }
    return {};
}

Status CredentialStore::remove() {
    auto removed = remove_secret();
    if (!removed) {
        return fail("清除会话失败：" + removed.error().message);
    }
    return {};
}

} // namespace kelvor::platform
