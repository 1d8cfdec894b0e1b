#include <libsecret/secret.h>

#include "platform/credential_store.hpp"

namespace kelvor::platform {

namespace {

// Our own schema: the items are found by the same target name the Windows credential carries, and
// carry the same user name, so the two systems hold the record under one identity.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.zanthorix.toolbox.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Takes ownership of the error. The GLib text says what went wrong (no session bus, no service, a
// locked keyring whose unlock prompt could not be shown).
std::unexpected<Error> service_failure(GError* error) {
    std::string text = "无法访问系统密钥服务（Secret Service）：";
    text += error != nullptr && error->message != nullptr ? error->message : "未知错误";
    if (error != nullptr) {
        g_error_free(error);
    }
    return fail(std::move(text));
}

class SecretServiceStore final : public CredentialStore {
public:
    using CredentialStore::CredentialStore;

protected:
    Result<std::optional<std::string>> read_secret() override {
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "target",
                                                                name().target.c_str(), nullptr);
        if (error != nullptr) {
            if (value != nullptr) {
                secret_value_unref(value);
            }
            return service_failure(error);
        }
        if (value == nullptr) {
            return std::optional<std::string>();
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string copy(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
        secret_value_unref(value);
        return std::optional<std::string>(std::move(copy));
    }

    Status write_secret(std::string_view bytes) override {
        SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/json");
        GError* error = nullptr;
        const gboolean stored = secret_password_store_binary_sync(
            credential_schema(), SECRET_COLLECTION_DEFAULT, name().target.c_str(), value, nullptr, &error, "target",
            name().target.c_str(), "user", name().user.c_str(), nullptr);
        secret_value_unref(value);
        if (!stored || error != nullptr) {
            return service_failure(error);
        }
        return {};
    }

    Status remove_secret() override {
        GError* error = nullptr;
        // FALSE without an error means there was nothing to delete, which counts as success.
        secret_password_clear_sync(credential_schema(), nullptr, &error, "target", name().target.c_str(), nullptr);
        if (error != nullptr) {
            return service_failure(error);
        }
        return {};
    }
};

} // namespace

std::unique_ptr<CredentialStore> make_system_credential_store(CredentialName name) {
    return std::make_unique<SecretServiceStore>(std::move(name));
}

} // namespace kelvor::platform
