/*
 * Runs configure_tool for claude-desktop against an in-memory registry and checks the policy
 * values, the JSON snapshot, the message and that no registry key is left open. The steps these
 * cases pin down are: look at the machine key, read the user's values, save them as a snapshot,
 * open the user key for writing, set the five values, and undo them on failure. Failures are armed
 * by call number, such as the third set_value, so the cases depend on the order of these calls.
 * The registry belongs to the fixture, so a second run within one test finds what the first left.
 */
#include <gtest/gtest.h>

#include "platform/fake/memory_registry.hpp"
#include "support.hpp"
#include "toolconfig/adapters.hpp"
#include "toolconfig/configure.hpp"

namespace kelvor::toolconfig::testing {
namespace {

using platform::RegistryRoot;
using platform::RegistryValue;
using platform::fake::MemoryRegistry;
using Call = MemoryRegistry::Call;

constexpr std::string_view key_path = "SOFTWARE\\Policies\\Claude";
constexpr RegistryRoot user = RegistryRoot::current_user;
constexpr RegistryRoot machine = RegistryRoot::local_machine;

// Listed in the order they are written. The first test compares value_names with this order, and
// the rollback tests rely on the API key being the third value set.
const char* const policy_names[] = {"inferenceProvider", "inferenceGatewayBaseUrl", "inferenceGatewayApiKey",
                                    "inferenceGatewayAuthScheme", "inferenceCredentialKind"};

// Builds a string value as the registry stores it: UTF-16, low byte first, closed by a zero unit.
// u"x" gives the bytes 78 00 00 00 in hex, and the 7 letters of bedrock give 16 bytes.
RegistryValue sz(std::u16string_view text) {
    RegistryValue value{platform::reg_sz, {}};
    for (const char16_t unit : text) {
        value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    value.data.push_back(0);
    value.data.push_back(0);
    return value;
}

class ClaudeDesktop : public TempHome {
protected:
    Result<ConfigureOutcome> configure() { return configure_tool(env(&registry), "claude-desktop", test_key, "m"); }
    std::vector<std::string> backup_files() { return files_ending(backups("claude-desktop"), ".json"); }
    nlohmann::json backup(const std::string& name) {
        return nlohmann::json::parse(read_bytes(backups("claude-desktop") / name));
    }

    MemoryRegistry registry;
};

TEST_F(ClaudeDesktop, WithoutAnyPolicyKeyWritesTheFiveValuesAndANullSnapshot) {
    auto outcome = configure();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->message, "KELVOR 桌面配置已写入，请完全退出并重新打开对应 APP");
    const auto files = backup_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].starts_with("registry.")) << files[0];
    const auto backup_path = backups("claude-desktop") / files[0];
    EXPECT_EQ(outcome->changed_files,
              (std::vector<std::string>{"HKCU\\SOFTWARE\\Policies\\Claude", platform::path_text(backup_path)}));
    // null marks a value that was absent, so undoing it means deleting it. The text is compared
    // whole: names sorted, two spaces of indentation, no newline at the end.
    EXPECT_EQ(read_bytes(backup_path), "{\n"
                                       "  \"inferenceCredentialKind\": null,\n"
                                       "  \"inferenceGatewayApiKey\": null,\n"
                                       "  \"inferenceGatewayAuthScheme\": null,\n"
                                       "  \"inferenceGatewayBaseUrl\": null,\n"
                                       "  \"inferenceProvider\": null\n"
                                       "}");
    EXPECT_EQ(registry.value_names(user, key_path),
              std::vector<std::string>(std::begin(policy_names), std::end(policy_names)));
    EXPECT_EQ(registry.get(user, key_path, "inferenceProvider"), sz(u"gateway"));
    EXPECT_EQ(registry.get(user, key_path, "inferenceGatewayBaseUrl"), sz(u"https://relay.example.test/v1"));
    EXPECT_EQ(registry.get(user, key_path, "inferenceGatewayApiKey"), sz(u"sk-test-0123456789"));
    EXPECT_EQ(registry.get(user, key_path, "inferenceGatewayAuthScheme"), sz(u"bearer"));
    EXPECT_EQ(registry.get(user, key_path, "inferenceCredentialKind"), sz(u"static"));
    // Looking for a machine policy must not create the machine key.
    EXPECT_FALSE(registry.key_exists(machine, key_path));
    EXPECT_EQ(registry.open_key_count(), 0u);
}

TEST_F(ClaudeDesktop, MachinePolicyDecidesBeforeAnythingIsWritten) {
    struct Case {
        std::string name;
        std::function<void(MemoryRegistry&)> arrange;
        std::string message; // empty: configuration goes ahead
    };
    const Case cases[] = {
        {"machine key without values", [](MemoryRegistry& r) { r.create_key(machine, key_path); }, ""},
        {"machine key with an unrelated value",
         [](MemoryRegistry& r) {
             // Not one of the five names, yet configuration is refused: one value under the
             // machine key is enough, while the empty key in the case above is not.
             r.put(machine, key_path, "disableAutoUpdates", {4, {1, 0, 0, 0}});
         },
         "Claude 存在机器级策略，请由管理员配置第三方推理"},
        {"machine key not readable",
         [](MemoryRegistry& r) { r.fail(Call::open_for_read, 1, MemoryRegistry::other_error()); },
         "无法检查 Claude 机器级策略，未进行配置"},
        {"machine values not listable",
         [](MemoryRegistry& r) {
             r.create_key(machine, key_path);
             // The key exists but its values cannot be listed, so it is unknown whether it is
             // empty. That counts as a policy being there, with the same message.
             r.fail(Call::value_name_at, 1, MemoryRegistry::other_error());
         },
         "Claude 存在机器级策略，请由管理员配置第三方推理"},
        {"user key not readable",
         [](MemoryRegistry& r) {
             r.create_key(user, key_path);
             // The machine key is opened for reading first and the user key second, so call 2 is
             // the user's.
             r.fail(Call::open_for_read, 2, MemoryRegistry::other_error());
         },
         "读取 Claude 用户策略失败：Access is denied. (os error 5)"},
        {"user value not readable",
         [](MemoryRegistry& r) {
             r.put(user, key_path, "inferenceProvider", sz(u"x"));
             r.fail(Call::query_value, 2, MemoryRegistry::other_error());
         },
         "读取 Claude 策略失败：Access is denied. (os error 5)"},
        {"user value of an unknown type",
         [](MemoryRegistry& r) {
             // A type the snapshot does not accept stops the run before anything is overwritten.
             // The row gives only the start of the message, as the loop checks with starts_with.
             r.put(user, key_path, "inferenceCredentialKind", {12, {1}});
         },
         "读取 Claude 策略失败："},
        {"user key not writable",
         [](MemoryRegistry& r) { r.fail(Call::create_for_write, 1, MemoryRegistry::other_error()); },
         "打开 Claude 用户策略失败：Access is denied. (os error 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new registry drops the values and the armed failures of the case before. The data
        // folder goes too, so that the backup count below starts at zero.
        registry = MemoryRegistry();
        fs::remove_all(data());
        c.arrange(registry);
        auto outcome = configure();
        // Stands before the branch so that it covers success and refusal alike.
        EXPECT_EQ(registry.open_key_count(), 0u);
        if (c.message.empty()) {
            EXPECT_TRUE(outcome) << outcome.error().message;
            continue;
        }
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().message.starts_with(c.message)) << outcome.error().message;
        EXPECT_FALSE(registry.get(user, key_path, "inferenceGatewayApiKey"));
        // Only a refusal after the snapshot was saved leaves a backup file.
        EXPECT_EQ(backup_files().size(), c.message.starts_with("打开") ? 1u : 0u);
    }
}

TEST_F(ClaudeDesktop, SnapshotRecordsExistingValuesAndOtherUserPoliciesSurvive) {
    registry.put(user, key_path, "inferenceProvider", sz(u"bedrock"));
    // Not a string, to show that the type and the raw bytes are kept: DE AD is recorded as 222,
    // 173 with type 3, enough to put the value back as it was.
    registry.put(user, key_path, "inferenceGatewayApiKey", {3, {0xDE, 0xAD}});
    registry.put(user, key_path, "isClaudeCodeForDesktopEnabled", {4, {1, 0, 0, 0}});
    ASSERT_TRUE(configure());
    const auto files = backup_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(backup(files[0]), nlohmann::json::parse(R"({
        "inferenceCredentialKind": null, "inferenceGatewayAuthScheme": null, "inferenceGatewayBaseUrl": null,
        "inferenceGatewayApiKey": {"bytes": [222, 173], "type": 3},
        "inferenceProvider": {"bytes": [98, 0, 101, 0, 100, 0, 114, 0, 111, 0, 99, 0, 107, 0, 0, 0], "type": 1}})"));
    // The comparison of parsed JSON ignores layout, so the text is checked as well: one byte to a
    // line.
    EXPECT_TRUE(read_bytes(backups("claude-desktop") / files[0])
                    .find("\"inferenceGatewayApiKey\": {\n    \"bytes\": [\n      222,\n      173\n    ],\n    "
                          "\"type\": 3\n  },") != std::string::npos);
    EXPECT_EQ(registry.get(user, key_path, "isClaudeCodeForDesktopEnabled"), (RegistryValue{4, {1, 0, 0, 0}}));
}

TEST_F(ClaudeDesktop, FailureAtTheThirdValueRestoresTheFirstTwo) {
    // The first value existed and is set back; the second was absent and is deleted again.
    registry.put(user, key_path, "inferenceProvider", sz(u"bedrock"));
    // Not a value that configuration writes, so the rollback has to leave it alone.
    registry.put(user, key_path, "other", sz(u"keep"));
    // Calls 1 and 2 write the provider and the base URL; call 3 is the API key. Only that call
    // fails, so setting the provider back to bedrock afterwards goes through.
    registry.fail(Call::set_value, 3, MemoryRegistry::other_error(1));
    auto outcome = configure();
    ASSERT_FALSE(outcome);
    const auto files = backup_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(outcome.error().message, "配置失败，已回滚：Access is denied. (os error 1)；原策略备份：" +
                                           platform::path_text(backups("claude-desktop") / files[0]));
    EXPECT_EQ(registry.value_names(user, key_path), (std::vector<std::string>{"inferenceProvider", "other"}));
    EXPECT_EQ(registry.get(user, key_path, "inferenceProvider"), sz(u"bedrock"));
    EXPECT_EQ(registry.open_key_count(), 0u);
}

TEST_F(ClaudeDesktop, AFailedRollbackStepIsReportedAndTheRestStillRestored) {
    // The provider is absent and the base URL present, so undoing takes one delete and one set.
    // The delete is the step made to fail.
    registry.put(user, key_path, "inferenceGatewayBaseUrl", sz(u"https://old.test"));
    registry.fail(Call::set_value, 3, MemoryRegistry::other_error(1));
    registry.fail(Call::delete_value, 1, MemoryRegistry::other_error(5));
    auto outcome = configure();
    ASSERT_FALSE(outcome);
    // The error shown is that of the failed write (1), not of the failed delete (5). The wording
    // tells an incomplete rollback from a complete one and still leads to the backup.
    EXPECT_TRUE(
        outcome.error().message.starts_with("配置失败且回滚不完整：Access is denied. (os error 1)；原策略备份："))
        << outcome.error().message;
    // The delete of the first value failed, so it stays as written; the second got its old data back.
    EXPECT_EQ(registry.get(user, key_path, "inferenceProvider"), sz(u"gateway"));
    EXPECT_EQ(registry.get(user, key_path, "inferenceGatewayBaseUrl"), sz(u"https://old.test"));
    // Its write was the call that failed, so there is nothing to undo for it.
    EXPECT_FALSE(registry.get(user, key_path, "inferenceGatewayApiKey"));
}

TEST_F(ClaudeDesktop, ASecondRunRecordsWhatTheFirstWrote) {
    ASSERT_TRUE(configure());
    ASSERT_TRUE(configure_tool(env(&registry), "claude-desktop", "sk-second-key", "m"));
    auto files = backup_files();
    ASSERT_EQ(files.size(), 2u);
    // Snapshot names sort in the order of the runs, so files[1] belongs to the second.
    std::sort(files.begin(), files.end());
    const auto second = backup(files[1]);
    auto bytes = [](const RegistryValue& v) { return nlohmann::json(v.data); };
    // Each run records the state it finds, so this snapshot holds the first run's key. What was
    // there before both runs is only in the first file.
    EXPECT_EQ(second["inferenceGatewayApiKey"]["bytes"], bytes(sz(u"sk-test-0123456789")));
    EXPECT_EQ(second["inferenceProvider"]["type"], 1);
    EXPECT_EQ(registry.get(user, key_path, "inferenceGatewayApiKey"), sz(u"sk-second-key"));
}

} // namespace
} // namespace kelvor::toolconfig::testing
