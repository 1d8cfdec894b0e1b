#include "platform/session_storage.hpp"

#include <atomic>

#include "platform/linux/secret_service.hpp"
#include "platform/linux/session_file.hpp"

namespace kelvor::platform {

namespace {

// Set once by `kelvor login --insecure-storage`; the desktop app never sets it.
std::atomic<bool> file_allowed{false};

// Ends a failure to reach the Secret Service in a process that may not write the file, so that a user
// on a machine without a keyring learns the way out.
constexpr std::string_view file_hint =
    "；没有系统密钥服务时（例如通过 SSH 登录），可以用 kelvor login --token-stdin --insecure-storage "
    "把会话保存到仅本人可读写的文件";

struct Found {
    std::string bytes;
    SessionLocation place;
};

// The Secret Service first; the file when the service cannot be reached or holds no session.
class SessionStore final : public CredentialStore {
public:
    using CredentialStore::CredentialStore;

    Result<std::optional<Found>> locate() {
        auto keyring = secret_service::read(name());
        if (keyring && *keyring) {
            return Found{std::move(**keyring), {false, std::string(system_store_label())}};
        }
        if (!keyring && !keyring.error().unreachable) {
            return fail(std::move(keyring.error().text));
        }
        const auto file = session_file::path();
        if (file) {
            auto bytes = session_file::read(*file);
            if (!bytes) {
                return fail(std::move(bytes.error()));
            }
            if (*bytes) {
                return Found{std::move(**bytes), {true, file->string()}};
            }
        }
        if (!keyring) {
            // Nothing in the file says nothing about the keyring that could not be asked.
            return fail(keyring.error().text + std::string(file_hint));
        }
        return std::optional<Found>();
    }

protected:
    Result<std::optional<std::string>> read_secret() override {
        auto found = locate();
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        if (!*found) {
            return std::optional<std::string>();
        }
        return std::optional<std::string>(std::move((*found)->bytes));
    }

    Status write_secret(std::string_view bytes) override {
        auto stored = secret_service::write(name(), bytes);
        if (stored) {
            return {};
        }
        // A keyring that answered with an error is the user's keyring: falling back to a file then
        // would leave the session unencrypted on a machine that has a keyring.
        if (!stored.error().unreachable) {
            return fail(std::move(stored.error().text));
        }
        if (!file_allowed.load()) {
            return fail(stored.error().text + std::string(file_hint));
        }
        const auto file = session_file::path();
        if (!file) {
            return fail(stored.error().text + "；无法确定用户主目录，会话文件无处保存");
        }
        if (auto written = session_file::write(*file, bytes); !written) {
            return fail(std::move(written.error()));
        }
        return {};
    }

    Status remove_secret() override {
        // The keyring item goes first and whatever happens to the file: a session folder that cannot
        // be used (a link, another owner) must not keep the user signed in through the keyring.
        auto keyring = secret_service::remove(name());
        const auto file = session_file::path();
        auto removed_file = file ? session_file::remove(*file) : FileResult<bool>(false);
        if (!removed_file) {
            return fail(std::move(removed_file.error()));
        }
        // Without a reachable keyring the deleted file was the session this machine could use. With no
        // file either, nothing was deleted and the keyring's state is unknown, which is reported.
        if (!keyring && !(keyring.error().unreachable && *removed_file)) {
            return fail(std::move(keyring.error().text));
        }
        return {};
    }
};

} // namespace

std::unique_ptr<CredentialStore> make_session_credential_store(CredentialName name) {
    return std::make_unique<SessionStore>(std::move(name));
}

Status allow_session_file() {
    file_allowed.store(true);
    return {};
}

std::string_view system_store_label() {
    return "系统密钥服务";
}

Result<std::optional<SessionLocation>> session_location() {
    SessionStore store(session_credential_name());
    auto found = store.locate();
    if (!found) {
        return fail("读取会话失败：" + found.error().message);
    }
    if (!*found) {
        return std::optional<SessionLocation>();
    }
    return std::optional<SessionLocation>(std::move((*found)->place));
}

} // namespace kelvor::platform
