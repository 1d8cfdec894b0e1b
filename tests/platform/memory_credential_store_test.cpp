#include <gtest/gtest.h>

#include "platform/credential_store_contract.hpp"
#include "platform/fake/memory_credential_store.hpp"

namespace kelvor::platform {
namespace {

using testing_support::CredentialStoreContract;

INSTANTIATE_TEST_SUITE_P(Memory, CredentialStoreContract,
                         testing::Values(testing_support::StoreKind{
                             "memory", [](const CredentialName& name) -> std::unique_ptr<CredentialStore> {
                                 return std::make_unique<fake::MemoryCredentialStore>(name);
                             }}));

// The public operations word the system's failures the same way for every store.
TEST(CredentialStoreMessages, SystemFailuresGetTheOperationsPrefix) {
    fake::MemoryCredentialStore store;
    store.read_failure = "Access is denied. (os error 5)";
    store.write_failure = "The stub received bad data. (os error 1783)";
    store.remove_failure = "无法访问系统密钥服务（Secret Service）：no bus";
    EXPECT_EQ(store.read().error().message, "读取会话失败：Access is denied. (os error 5)");
    EXPECT_EQ(store.write("x").error().message, "保存会话失败：The stub received bad data. (os error 1783)");
    EXPECT_EQ(store.remove().error().message, "清除会话失败：无法访问系统密钥服务（Secret Service）：no bus");
}

TEST(CredentialStoreMessages, SessionRecordHasTheApplicationsName) {
    const auto name = session_credential_name();
    EXPECT_EQ(name.target, "com.zanthorix.toolbox/kelvor-session");
    EXPECT_EQ(name.user, "kelvor-session");
}

} // namespace
} // namespace kelvor::platform
