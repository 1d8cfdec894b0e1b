// The check-up's reading of the Claude desktop policy, through the registry layer (an in-memory
// registry here, the real one under Wine in the Windows suites).
#include <gtest/gtest.h>

#include "platform/fake/memory_registry.hpp"
#include "support.hpp"
#include "toolconfig/checkup.hpp"
#include "toolconfig/configure.hpp"

namespace kelvor::toolconfig::testing {
namespace {

using platform::RegistryRoot;
using platform::fake::MemoryRegistry;

class CheckupPolicy : public TempHome {
protected:
    ToolSetup read(bool installed) {
        const std::string_view ids[] = {"claude-desktop"};
        auto setups = read_tool_setups(env(&registry), ids, [&](std::string_view) { return installed; });
        EXPECT_EQ(setups.size(), 1u);
        return setups.empty() ? ToolSetup{} : setups[0];
    }

    MemoryRegistry registry;
};

TEST_F(CheckupPolicy, ReadsThePolicyThatConfigureWrites) {
    EXPECT_EQ(read(false).state, SetupState::not_installed);
    EXPECT_EQ(read(true).state, SetupState::not_configured);

    ASSERT_TRUE(configure_tool(env(&registry), "claude-desktop", test_key, "m"));
    const ToolSetup configured = read(false);
    EXPECT_EQ(configured.state, SetupState::configured);
    EXPECT_EQ(configured.path, "HKCU\\SOFTWARE\\Policies\\Claude");
    EXPECT_EQ(configured.api_key, test_key);
    EXPECT_FALSE(configured.model);

    // A machine-wide policy overrides the user's: the app no longer reaches the relay through ours.
    registry.put(RegistryRoot::local_machine, "SOFTWARE\\Policies\\Claude", "inferenceProvider",
                 registry.get(RegistryRoot::current_user, "SOFTWARE\\Policies\\Claude", "inferenceProvider").value());
    EXPECT_EQ(read(true).state, SetupState::points_elsewhere);
}

TEST_F(CheckupPolicy, AUserPolicyThatCannotBeReadIsUnreadableWithoutAPosition) {
    ASSERT_TRUE(configure_tool(env(&registry), "claude-desktop", test_key, "m"));
    registry.fail(MemoryRegistry::Call::query_value, 0, MemoryRegistry::other_error());
    const ToolSetup setup = read(true);
    EXPECT_EQ(setup.state, SetupState::unreadable);
    EXPECT_FALSE(setup.position);
    EXPECT_EQ(registry.open_key_count(), 0u);
}

} // namespace
} // namespace kelvor::toolconfig::testing
