#include "platform/session_storage.hpp"

#include <atomic>

#include "platform/windows/credential_manager.hpp"
#include "platform/windows/session_file.hpp"
#include "platform/windows/wide.hpp"

namespace kelvor::platform {

namespace {

// Set once by `kelvor login --insecure-storage`; the desktop app never sets it.
std::atomic<bool> file_allowed{false};

// Ends a failure of a process without a logon session (a key-based SSH login) that may not write the
// file, so that the user learns the way out.
constexpr std::string_view file_hint =
    "；通过 SSH 等没有交互式登录会话的方式运行时无法使用 Windows 凭据管理器，可以用 kelvor login --token-stdin "
    "--insecure-storage 把会话保存到仅本人可读写的文件";

struct Found {
    std::string bytes;
    SessionLocation place;
};

// The Credential Manager first; the file when the process has no logon session with a credential
// store, or the store holds no session.
class SessionStore final : public CredentialStore {
public:
    explicit SessionStore(CredentialName name)
        : CredentialStore(std::move(name)), m_target(widen(this->name().target)) {}

    Result<std::optional<Found>> locate() {
        auto stored = credential_manager::read(m_target);
        if (stored && *stored) {
            return Found{std::move(**stored), {false, std::string(system_store_label())}};
        }
        if (!stored && stored.error().code != credential_manager::no_logon_session) {
            return fail(std::move(stored.error().text));
        }
        if (const auto file = session_file::path()) {
            auto bytes = session_file::read(*file);
            if (!bytes) {
                return fail(std::move(bytes.error()));
            }
            if (*bytes) {
                return Found{std::move(**bytes), {true, narrow(file->native())}};
            }
        }
        if (!stored) {
            // An empty file place says nothing about the store that could not be asked.
            return fail(stored.error().text + std::string(file_hint));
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
        auto stored = credential_manager::write(m_target, widen(name().user), bytes);
        if (stored) {
            return {};
        }
        // Any other failure is the store answering: a file then would leave the session unencrypted
        // where the Credential Manager works.
        if (stored.error().code != credential_manager::no_logon_session) {
            return fail(std::move(stored.error().text));
        }
        if (!file_allowed.load()) {
            return fail(stored.error().text + std::string(file_hint));
        }
        const auto file = session_file::path();
        if (!file) {
            return fail(stored.error().text + "；无法确定本地应用数据目录，会话文件无处保存");
        }
        if (auto written = session_file::write(*file, bytes); !written) {
            return fail(std::move(written.error()));
        }
        return {};
    }

    Status remove_secret() override {
        auto stored = credential_manager::remove(m_target);
        const auto file = session_file::path();
        auto removed_file = file ? session_file::remove(*file) : FileResult<bool>(false);
        if (!removed_file) {
            return fail(std::move(removed_file.error()));
        }
        // Without a logon session the deleted file was the session this process could use. With no
        // file either, nothing was deleted and the store's state is unknown, which is reported.
        if (!stored && !(stored.error().code == credential_manager::no_logon_session && *removed_file)) {
            return fail(std::move(stored.error().text));
        }
        return {};
    }

private:
    std::wstring m_target;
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
    return "Windows 凭据管理器";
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
