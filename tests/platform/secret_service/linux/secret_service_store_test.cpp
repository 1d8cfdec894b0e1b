// Runs inside scripts/test-env: a private D-Bus session with its own unlocked gnome-keyring.
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include "platform/credential_store.hpp"
#include "platform/credential_store_contract.hpp"

namespace kelvor::platform {
namespace {

using testing_support::CredentialStoreContract;
using testing_support::unique_credential_name;

INSTANTIATE_TEST_SUITE_P(SecretService, CredentialStoreContract,
                         testing::Values(testing_support::StoreKind{"secret-service", [](const CredentialName& name) {
                                                                        return make_system_credential_store(name);
                                                                    }}));

std::string attribute(GHashTable* attributes, const char* key) {
    const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, key));
    return value != nullptr ? value : "";
}

// Items of the default collection whose "target" attribute is `target`; each must carry our schema
// and user name.
int items_for(const std::string& target) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
    if (service == nullptr) {
        return -1;
    }
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_LOAD_ITEMS, nullptr, &error);
    g_object_unref(service);
    EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
    if (collection == nullptr) {
        return -1;
    }
    int matches = 0;
    GList* items = secret_collection_get_items(collection);
    for (GList* it = items; it != nullptr; it = it->next) {
        GHashTable* attributes = secret_item_get_attributes(static_cast<SecretItem*>(it->data));
        if (attribute(attributes, "target") == target) {
            ++matches;
            EXPECT_EQ(attribute(attributes, "user"), "kelvor-session");
            EXPECT_EQ(attribute(attributes, "xdg:schema"), "com.zanthorix.toolbox.Credential");
        }
        g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(collection);
    return matches;
}

// The secret lands in the default collection with the target and user name as attributes of our own
// schema, so it is found the way the Windows credential is found; replacing it keeps one item.
TEST(SecretServiceStore, StoresOneItemInTheDefaultCollectionUnderOurSchema) {
    const CredentialName name = unique_credential_name();
    auto store = make_system_credential_store(name);
    ASSERT_TRUE(store->write("{\"access_token\":\"t\"}").has_value());
    EXPECT_EQ(items_for(name.target), 1);

    ASSERT_TRUE(store->write("{\"access_token\":\"u\"}").has_value());
    EXPECT_EQ(items_for(name.target), 1);
    EXPECT_EQ(store->read().value(), "{\"access_token\":\"u\"}");

    EXPECT_TRUE(store->remove().has_value());
    EXPECT_EQ(items_for(name.target), 0);
}

} // namespace
} // namespace kelvor::platform
