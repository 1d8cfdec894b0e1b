#include <windows.h>

#include <wincred.h>

#include <gtest/gtest.h>

#include "platform/credential_store.hpp"
#include "platform/credential_store_contract.hpp"
#include "platform/windows/wide.hpp"

namespace kelvor::platform {
namespace {

using testing_support::CredentialStoreContract;
using testing_support::unique_credential_name;

INSTANTIATE_TEST_SUITE_P(CredentialManager, CredentialStoreContract,
                         testing::Values(testing_support::StoreKind{
                             "credential-manager",
                             [](const CredentialName& name) { return make_system_credential_store(name); }}));

// The credential is a generic one of this user, kept on this computer, with our user name and no flags,
// so that other tools (and a later version of this one) find it where it is expected.
TEST(CredentialManagerStore, WritesAGenericLocalMachineCredential) {
    const CredentialName name = unique_credential_name();
    auto store = make_system_credential_store(name);
    ASSERT_TRUE(store->write("{\"access_token\":\"t\"}").has_value());

    PCREDENTIALW credential = nullptr;
    ASSERT_TRUE(CredReadW(widen(name.target).c_str(), CRED_TYPE_GENERIC, 0, &credential));
    EXPECT_EQ(credential->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
    EXPECT_EQ(credential->Flags, 0u);
    EXPECT_EQ(narrow(credential->TargetName), name.target);
    ASSERT_NE(credential->UserName, nullptr);
    EXPECT_EQ(narrow(credential->UserName), "kelvor-session");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize),
              "{\"access_token\":\"t\"}");
    CredFree(credential);
    EXPECT_TRUE(store->remove().has_value());
}

} // namespace
} // namespace kelvor::platform
