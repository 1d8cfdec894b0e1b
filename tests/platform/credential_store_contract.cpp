/*
 * Holds the cases that each store implementation must pass, run once for each StoreKind a test
 * program supplies. The fixture gives each case a store under a fresh name and removes its secret
 * afterwards, so the cases start empty.
 */
#include "platform/credential_store_contract.hpp"

namespace kelvor::platform::testing_support {

TEST_P(CredentialStoreContract, NothingStoredReadsAsAbsentAndDeletesTwice) {
    // Two layers: the outer result tells whether the read worked, the inner one whether a secret
    // exists. Absence is a success with an empty inner value.
    auto read = store->read();
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_FALSE(read->has_value());
    EXPECT_TRUE(store->remove().has_value());
    EXPECT_TRUE(store->remove().has_value());
}

TEST_P(CredentialStoreContract, WritesReplaceWholeAndReadBackExactBytes) {
    // Bytes that are not UTF-8 and a NUL must survive: the reader, not the store, judges them.
    const std::string first = std::string("{\"access_token\":\"a-long-first-value\"}\xff") + '\0' + "x";
    const auto written = store->write(first);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    EXPECT_EQ(store->read().value(), first);

    // Shorter than the first value, so any tail left from it would show in the read.
    ASSERT_TRUE(store->write("short").has_value());
    EXPECT_EQ(store->read().value(), "short");

    // Another name is another secret.
    auto other = GetParam().make(unique_credential_name());
    EXPECT_FALSE(other->read().value().has_value());

    ASSERT_TRUE(store->remove().has_value());
    EXPECT_FALSE(store->read().value().has_value());
}

TEST_P(CredentialStoreContract, SizeLimitIsExactAndRefusalKeepsTheOldSecret) {
    const std::string largest(max_secret_bytes, 'a');
    ASSERT_TRUE(store->write(largest).has_value());
    EXPECT_EQ(store->read().value(), largest);

    // One byte over the limit, in a different letter, so even a partial overwrite would show when
    // the old secret is read again.
    const auto refused = store->write(std::string(max_secret_bytes + 1, 'b'));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "会话超过 Windows 凭据容量上限");
    EXPECT_EQ(store->read().value(), largest);
}

} // namespace kelvor::platform::testing_support
