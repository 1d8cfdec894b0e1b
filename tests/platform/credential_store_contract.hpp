#pragma once

// The behaviour every credential store shares, run against each implementation. The cases live in
// credential_store_contract.cpp, built into every test program that instantiates them with its store:
//   INSTANTIATE_TEST_SUITE_P(Name, CredentialStoreContract, testing::Values(StoreKind{"name", factory}));

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "core/time_stamp.hpp"
#include "platform/credential_store.hpp"

namespace kelvor::platform::testing_support {

// Makes a store for a name no other test uses (stores of the system are shared by all tests).
using StoreFactory = std::function<std::unique_ptr<CredentialStore>(const CredentialName&)>;

struct StoreKind {
    const char* name;
    StoreFactory make;

    // Test names show the store's name rather than the bytes of the factory.
    friend void PrintTo(const StoreKind& kind, std::ostream* out) { *out << kind.name; }
};

inline CredentialName unique_credential_name() {
    return {"com.zanthorix.toolbox.test/" + time_stamp::nanoseconds_since_epoch(), "kelvor-session"};
}

class CredentialStoreContract : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override { store = GetParam().make(unique_credential_name()); }
    void TearDown() override {
        if (store) {
            (void)store->remove();
        }
    }
    std::unique_ptr<CredentialStore> store;
};

} // namespace kelvor::platform::testing_support
