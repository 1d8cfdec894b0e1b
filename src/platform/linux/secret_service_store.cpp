#include <libsecret/secret.h>

#include <filesystem>
#include <system_error>

#include "platform/credential_store.hpp"
#include "platform/host.hpp"
#include "platform/linux/secret_service.hpp"

namespace kelvor::platform {

namespace secret_service {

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

// Whether the error means that no Secret Service could be reached, judged by the error's domain and
// code rather than its text, which GLib translates. Errors of the I/O domain come from connecting to
// the bus (no address, no socket, no display to autolaunch one) or from a call that timed out; the one
// exception is a remote error GLib has no mapping for, which the service itself sent. Of the bus's own
// errors, those that say nobody owns the service's name, it could not be started, or no answer came.
bool is_unreachable(const GError* error) {
    if (error == nullptr) {
        return false;
    }
    // A bus GLib tried to start for an "autolaunch:" address that could not be started.
    if (error->domain == G_SPAWN_ERROR || error->domain == G_SPAWN_EXIT_ERROR) {
        return true;
    }
    if (error->domain == G_IO_ERROR) {
        return error->code != G_IO_ERROR_DBUS_ERROR;
    }
    if (error->domain != G_DBUS_ERROR) {
        return false;
    }
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return true;
    default:
        return false;
    }
}

// Takes ownership of the error. The GLib text says what went wrong (no session bus, no service, a
// locked keyring whose unlock prompt could not be shown).
std::unexpected<Failure> service_failure(GError* error) {
    Failure failure{is_unreachable(error), "无法访问系统密钥服务（Secret Service）："};
    failure.text += error != nullptr && error->message != nullptr ? error->message : "未知错误";
    if (error != nullptr) {
        g_error_free(error);
    }
    return std::unexpected(std::move(failure));
}

// Whether this session names a bus to ask, the way GLib finds one, short of starting one:
// DBUS_SESSION_BUS_ADDRESS, else the socket "bus" in XDG_RUNTIME_DIR. Without either GLib would run
// dbus-launch whenever DISPLAY is set, which over SSH with X forwarding fails or starts a bus of its
// own without the user's keyring; the keyring is then taken to be out of reach instead, exactly as
// on a machine without a display. A bus that is named but does not answer is found out by the call.
std::optional<Failure> no_session_bus() {
    if (const auto address = environment_variable("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) {
        return std::nullopt;
    }
    if (const auto runtime = environment_variable("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        std::error_code error;
        if (std::filesystem::status(std::filesystem::path(*runtime) / "bus", error).type() ==
            std::filesystem::file_type::socket) {
            return std::nullopt;
        }
    }
    return Failure{true, "无法访问系统密钥服务（Secret Service）：没有会话总线（未设置 DBUS_SESSION_BUS_ADDRESS，"
                         "XDG_RUNTIME_DIR 中也没有 bus）"};
}

} // namespace

Outcome<std::optional<std::string>> read(const CredentialName& name) {
    if (auto missing = no_session_bus()) {
        return std::unexpected(std::move(*missing));
    }
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "target",
                                                            name.target.c_str(), nullptr);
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

Outcome<void> write(const CredentialName& name, std::string_view bytes) {
    if (auto missing = no_session_bus()) {
        return std::unexpected(std::move(*missing));
    }
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/json");
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT,
                                                              name.target.c_str(), value, nullptr, &error, "target",
                                                              name.target.c_str(), "user", name.user.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored || error != nullptr) {
        return service_failure(error);
    }
    return {};
}

Outcome<void> remove(const CredentialName& name) {
    if (auto missing = no_session_bus()) {
        return std::unexpected(std::move(*missing));
    }
    GError* error = nullptr;
    // FALSE without an error means there was nothing to delete, which counts as success.
    secret_password_clear_sync(credential_schema(), nullptr, &error, "target", name.target.c_str(), nullptr);
    if (error != nullptr) {
        return service_failure(error);
    }
    return {};
}

} // namespace secret_service

namespace {

Status plain(secret_service::Outcome<void> outcome) {
    if (!outcome) {
        return fail(std::move(outcome.error().text));
    }
    return {};
}

class SecretServiceStore final : public CredentialStore {
public:
    using CredentialStore::CredentialStore;

protected:
    Result<std::optional<std::string>> read_secret() override {
        auto bytes = secret_service::read(name());
        if (!bytes) {
            return fail(std::move(bytes.error().text));
        }
        return std::move(*bytes);
    }

    Status write_secret(std::string_view bytes) override { return plain(secret_service::write(name(), bytes)); }

    Status remove_secret() override { return plain(secret_service::remove(name())); }
};

} // namespace

std::unique_ptr<CredentialStore> make_system_credential_store(CredentialName name) {
    return std::make_unique<SecretServiceStore>(std::move(name));
}

} // namespace kelvor::platform
