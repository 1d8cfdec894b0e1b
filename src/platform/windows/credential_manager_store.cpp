/*
 * Keeps one secret per target name in the Windows Credential Manager. The base class's public
 * read, write and remove call the overrides here and put their own message before the system's
 * error text. The wide target name is built once and used by all three, so they address the same
 * credential. A missing credential is a normal answer when reading or removing, not a failure.
 */
#include <windows.h>

#include <wincred.h>

#include "platform/credential_store.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/wide.hpp"

namespace kelvor::platform {

namespace {

// A generic credential of the current user, kept on this computer across logons. The target name is
// the key; the user name is stored with it; the blob holds the bytes unchanged.
class CredentialManagerStore final : public CredentialStore {
public:
    // The members read this->name() because the parameter, which hides the accessor, has already
    // been moved into the base.
    explicit CredentialManagerStore(CredentialName name)
        : CredentialStore(std::move(name)), m_target(widen(this->name().target)), m_user(widen(this->name().user)) {}

protected:
    Result<std::optional<std::string>> read_secret() override {
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(m_target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
            const DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND) {
                return std::optional<std::string>();
            }
            return fail(os_error_text(static_cast<int>(code)));
        }
        std::string bytes;
        // An empty blob yields an empty string, which differs from the nullopt returned when no
        // credential exists.
        if (credential->CredentialBlob != nullptr && credential->CredentialBlobSize > 0) {
            bytes.assign(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
        }
        // The blob lies inside the buffer CredReadW allocated, so it is freed only after the bytes
        // are copied.
        CredFree(credential);
        return std::optional<std::string>(std::move(bytes));
    }

    Status write_secret(std::string_view bytes) override {
        CREDENTIALW credential{};
        credential.Flags = 0;
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = m_target.data();
        // The cast cannot cut the size short: write() has already refused anything above
        // max_secret_bytes.
        credential.CredentialBlobSize = static_cast<DWORD>(bytes.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data()));
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        credential.UserName = m_user.data();
        if (!CredWriteW(&credential, 0)) {
            return fail(last_os_error_text());
        }
        return {};
    }

    Status remove_secret() override {
        if (!CredDeleteW(m_target.c_str(), CRED_TYPE_GENERIC, 0)) {
            const DWORD code = GetLastError();
            // Removing an absent credential succeeds, so removal can be repeated.
            if (code == ERROR_NOT_FOUND) {
                return {};
            }
            return fail(os_error_text(static_cast<int>(code)));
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
