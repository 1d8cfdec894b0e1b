/*
 * Keeps one named secret in the Windows Credential Manager. The store made at the end widens its
 * names once and hands them to the free functions read, write and remove, which call the Win32
 * credential API. Those report a failure as an error code with its text, and the store passes on
 * only the text. A missing credential is not a failure: reading gives an empty optional and
 * removing succeeds.
 */
#include <windows.h>

#include <wincred.h>

#include <cstdlib>

#include "kelvor/build_config.hpp"
#include "platform/credential_store.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/credential_manager.hpp"
#include "platform/windows/wide.hpp"

namespace kelvor::platform {

namespace credential_manager {

namespace {

std::unexpected<Failure> failure(DWORD code) {
    return std::unexpected(Failure{code, os_error_text(static_cast<int>(code))});
}

// Wine always has a credential store. Development builds let a test make every call fail with the
// code given in KELVOR_TEST_CREDENTIAL_MANAGER_ERROR, as a key-based SSH login does with 1312.
std::optional<DWORD> injected_failure() {
    if constexpr (build::development_build) {
        if (const char* code = std::getenv("KELVOR_TEST_CREDENTIAL_MANAGER_ERROR"); code != nullptr && *code != '\0') {
            // Text that is not a number parses to 0 and still injects a failure, because callers
            // test whether the optional holds a value, not the value: "1312" fails with 1312,
            // "abc" with 0.
            return static_cast<DWORD>(std::strtoul(code, nullptr, 10));
        }
    }
    return std::nullopt;
}

} // namespace

std::expected<std::optional<std::string>, Failure> read(const std::wstring& target) {
    if (const auto code = injected_failure()) {
        return failure(*code);
    }
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        // Taken before any other call can overwrite the thread's last error.
        const DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND) {
            return std::optional<std::string>();
        }
        return failure(code);
    }
    // Stays empty for a credential without a blob, so the caller gets a present but empty secret,
    // distinct from the empty optional for no credential.
    std::string bytes;
    if (credential->CredentialBlob != nullptr && credential->CredentialBlobSize > 0) {
        bytes.assign(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    }
    // The blob lies inside the block freed here, so the bytes must be copied out first.
    CredFree(credential);
    return std::optional<std::string>(std::move(bytes));
}

std::expected<void, Failure> write(const std::wstring& target, const std::wstring& user, std::string_view bytes) {
    if (const auto code = injected_failure()) {
        return failure(*code);
    }
    // CREDENTIALW takes non-const string pointers, so it gets local copies, which must outlive the
    // CredWriteW call.
    std::wstring target_copy = target;
    std::wstring user_copy = user;
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target_copy.data();
    credential.CredentialBlobSize = static_cast<DWORD>(bytes.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = user_copy.data();
    // Replaces an existing generic credential of the same target name, so no removal is needed
    // before an update.
    if (!CredWriteW(&credential, 0)) {
        return failure(GetLastError());
    }
    return {};
}

std::expected<void, Failure> remove(const std::wstring& target) {
    if (const auto code = injected_failure()) {
        return failure(*code);
    }
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD code = GetLastError();
        // Removing twice is therefore harmless.
        if (code == ERROR_NOT_FOUND) {
            return {};
        }
        return failure(code);
    }
    return {};
}

} // namespace credential_manager

namespace {

// A generic credential of the current user, kept on this computer across logons. The target name is
// the key; the user name is stored with it; the blob holds the bytes unchanged.
class CredentialManagerStore final : public CredentialStore {
public:
    explicit CredentialManagerStore(CredentialName name)
        : CredentialStore(std::move(name)), m_target(widen(this->name().target)), m_user(widen(this->name().user)) {}

protected:
    Result<std::optional<std::string>> read_secret() override {
        auto bytes = credential_manager::read(m_target);
        if (!bytes) {
            return fail(std::move(bytes.error().text));
        }
        return std::move(*bytes);
    }

    Status write_secret(std::string_view bytes) override {
        if (auto written = credential_manager::write(m_target, m_user, bytes); !written) {
            return fail(std::move(written.error().text));
        }
        return {};
    }

    Status remove_secret() override {
        if (auto removed = credential_manager::remove(m_target); !removed) {
            return fail(std::move(removed.error().text));
        }
        return {};
    }

private:
    std::wstring m_target;
    std::wstring m_user;
};

} // namespace

std::unique_ptr<CredentialStore> make_system_credential_store(CredentialName name) {
    return std::make_unique<CredentialManagerStore>(std::move(name));
}

} // namespace kelvor::platform
