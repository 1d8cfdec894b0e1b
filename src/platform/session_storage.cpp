#include "platform/session_storage.hpp"

#include <atomic>

#include "platform/session_file.hpp"
#include "platform/session_store_system.hpp"

namespace kelvor::platform {

namespace {

// Set once by `kelvor login --insecure-storage`; the desktop app never sets it.
std::atomic<bool> file_allowed{false};

struct Found {
    std::string bytes;
    SessionLocation place;
};

// The system's store first; the file when the store cannot be reached or holds no session.
class SessionStore final : public CredentialStore {
public:
    using CredentialStore::CredentialStore;

    Result<std::optional<Found>> locate() {
        auto stored = session_system::read(name());
        if (stored && *stored) {
            return Found{std::move(**stored), {false, std::string(system_store_label())}};
        }
        if (!stored && !stored.error().unreachable) {
            return fail(std::move(stored.error().text));
        }
        if (const auto file = session_file::path()) {
            auto bytes = session_file::read(*file);
            if (!bytes) {
                return fail(std::move(bytes.error()));
            }
            if (*bytes) {
                return Found{std::move(**bytes), {true, session_system::file_text(*file)}};
            }
        }
        if (!stored) {
            // Nothing in the file says nothing about the store that could not be asked.
            return fail(stored.error().text + std::string(session_system::file_hint()));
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
        auto stored = session_system::write(name(), bytes);
        if (stored) {
            return {};
        }
        // A store that answered with an error is the user's store: falling back to a file then would
        // leave the session unencrypted on a machine where the store works.
        if (!stored.error().unreachable) {
            return fail(std::move(stored.error().text));
        }
        if (!file_allowed.load()) {
            return fail(stored.error().text + std::string(session_system::file_hint()));
        }
        const auto file = session_file::path();
        if (!file) {
            return fail(stored.error().text + std::string(session_system::no_file_folder()));
        }
        if (auto written = session_file::write(*file, bytes); !written) {
            return fail(std::move(written.error()));
        }
        return {};
    }

    Status remove_secret() override {
        // The store's item goes first and whatever happens to the file: a session folder that cannot be
        // used (a link, another owner) must not keep the user signed in through the store.
        auto stored = session_system::remove(name());
        const auto file = session_file::path();
        auto removed_file = file ? session_file::remove(*file) : FileResult<bool>(false);
        if (!removed_file) {
            return fail(std::move(removed_file.error()));
        }
        // Without a reachable store the deleted file was the session this machine could use. With no
        // file either, nothing was deleted and the store's state is unknown, which is reported.
        if (!stored && !(stored.error().unreachable && *removed_file)) {
            return fail(std::move(stored.error().text));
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
