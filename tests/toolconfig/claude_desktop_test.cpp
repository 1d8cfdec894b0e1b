/*
 * Exercises writing the Claude desktop policy, directly and through an elevated helper, against an
 * in-memory registry that can be told to fail at a chosen call. The path under test checks the
 * machine-wide policy, then the user's key, saves a JSON snapshot as a backup file, writes five
 * values and, if a write fails, puts the old ones back. When the user's key is not writable,
 * consent is asked for before the snapshot is saved, and the helper receives the new values
 * together with the old. Registry and data directory belong to the fixture, so a test that
 * configures twice must allow for backups of the first run.
 */
#include <gtest/gtest.h>

#include "platform/fake/memory_registry.hpp"
#include "support.hpp"
#include "toolconfig/adapters.hpp"
#include "toolconfig/configure.hpp"
#include "toolconfig/policy_writer.hpp"

namespace kelvor::toolconfig::testing {
namespace {

using platform::RegistryRoot;
using platform::RegistryValue;
using platform::fake::MemoryRegistry;
using Call = MemoryRegistry::Call;

constexpr std::string_view key_path = "SOFTWARE\\Policies\\Claude";
constexpr RegistryRoot user = RegistryRoot::current_user;
constexpr RegistryRoot machine = RegistryRoot::local_machine;

// The order is that of the writes, and tests depend on it: value_names is compared with this list
// unsorted, and failing the third set_value is meant to hit inferenceGatewayApiKey, after
// inferenceProvider and inferenceGatewayBaseUrl.
const char* const policy_names[] = {"inferenceProvider", "inferenceGatewayBaseUrl", "inferenceGatewayApiKey",
                                    "inferenceGatewayAuthScheme", "inferenceCredentialKind"};

// Builds a REG_SZ value as it is stored: each UTF-16 unit as low byte then high byte, then a
// two-byte terminator. u"x" gives 120, 0, 0, 0, and n units give 2n + 2 bytes. The terminator
// belongs to the data, so comparisons with written values would fail without it.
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
    // Parsing throws on malformed JSON, so a damaged backup fails the test instead of passing for
    // an empty one.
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
    // Vectors compare by position, so the registry key has to come first and the backup file
    // second.
    EXPECT_EQ(outcome->changed_files,
              (std::vector<std::string>{"HKCU\\SOFTWARE\\Policies\\Claude", platform::path_text(backup_path)}));
    // Compared byte for byte: names in alphabetical order, unlike the writes, a two-space indent
    // and no final newline. Null marks a value that did not exist, which a rollback must delete
    // instead of set.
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
    // Looking for a machine-wide policy must not create its key.
    EXPECT_FALSE(registry.key_exists(machine, key_path));
    // Zero means that every key opened on the way was closed again; the refusal cases below check
    // the same for their early exits.
    EXPECT_EQ(registry.open_key_count(), 0u);
}

// Each case puts one obstacle in the way. The number given to fail() counts calls from one in the
// order configure makes them: the first open_for_read is for the machine key, the second for the
// user key.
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
             // Type 4 is REG_DWORD, so the four bytes are a little-endian 1. The value has nothing
             // to do with inference, yet its presence alone is enough for the refusal.
             r.put(machine, key_path, "disableAutoUpdates", {4, {1, 0, 0, 0}});
         },
         "Claude 存在机器级策略，请由管理员配置第三方推理"},
        {"machine key not readable",
         [](MemoryRegistry& r) { r.fail(Call::open_for_read, 1, MemoryRegistry::other_error()); },
         "无法检查 Claude 机器级策略，未进行配置"},
        {"machine values not listable",
         [](MemoryRegistry& r) {
             r.create_key(machine, key_path);
             // Values that cannot be listed count as present: the message is the one for an
             // existing machine policy, while a key that cannot be opened has a message of its
             // own.
             r.fail(Call::value_name_at, 1, MemoryRegistry::other_error());
         },
         "Claude 存在机器级策略，请由管理员配置第三方推理"},
        {"user key not readable",
         [](MemoryRegistry& r) {
             r.create_key(user, key_path);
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
             // 12 lies past REG_QWORD (11), the highest type Windows defines. Configuring stops
             // here without a backup file instead of saving a value it cannot classify.
             r.put(user, key_path, "inferenceCredentialKind", {12, {1}});
         },
         "读取 Claude 策略失败："},
        {"user key not writable",
         [](MemoryRegistry& r) { r.fail(Call::create_for_write, 1, MemoryRegistry::other_error()); },
         "打开 Claude 用户策略失败：Access is denied. (os error 5)"},
        // HKCU\SOFTWARE\Policies on a default Windows: readable, writable by administrators only.
        {"user key only administrators may write",
         [](MemoryRegistry& r) {
             r.put(user, key_path, "inferenceProvider", sz(u"mine"));
             // Missing write access is noticed before the snapshot, so this case expects no
             // backup, whereas the failing create_for_write above comes after the snapshot and
             // leaves one.
             r.deny_write(user, key_path);
         },
         "写入 Claude 用户策略需要管理员权限：当前用户不能修改 HKCU\\SOFTWARE\\Policies\\Claude，未进行配置。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new registry drops the values, denied keys and planned failures of the case before.
        // The data directory goes as well, so that backup_files() counts this case's backup alone.
        registry = MemoryRegistry();
        fs::remove_all(data());
        c.arrange(registry);
        auto outcome = configure();
        EXPECT_EQ(registry.open_key_count(), 0u);
        // An empty prefix matches any text, so a case that should succeed has to leave the loop
        // body before the refusal checks.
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
    // Type 3 is REG_BINARY. An old value need not be a string, so the snapshot keeps its type
    // beside the raw bytes; 0xDE and 0xAD come out as 222 and 173.
    registry.put(user, key_path, "inferenceGatewayApiKey", {3, {0xDE, 0xAD}});
    registry.put(user, key_path, "isClaudeCodeForDesktopEnabled", {4, {1, 0, 0, 0}});
    ASSERT_TRUE(configure());
    const auto files = backup_files();
    ASSERT_EQ(files.size(), 1u);
    // Equality also shows that isClaudeCodeForDesktopEnabled is not recorded, since a sixth member
    // would fail it. "bedrock" has seven UTF-16 units, so 14 bytes and the two-byte terminator
    // make 16 numbers.
    EXPECT_EQ(backup(files[0]), nlohmann::json::parse(R"({
        "inferenceCredentialKind": null, "inferenceGatewayAuthScheme": null, "inferenceGatewayBaseUrl": null,
        "inferenceGatewayApiKey": {"bytes": [222, 173], "type": 3},
        "inferenceProvider": {"bytes": [98, 0, 101, 0, 100, 0, 114, 0, 111, 0, 99, 0, 107, 0, 0, 0], "type": 1}})"));
    // Parsing hides the layout, so the raw text is searched too: one byte to a line, with bytes
    // ahead of type.
    EXPECT_TRUE(read_bytes(backups("claude-desktop") / files[0])
                    .find("\"inferenceGatewayApiKey\": {\n    \"bytes\": [\n      222,\n      173\n    ],\n    "
                          "\"type\": 3\n  },") != std::string::npos);
    EXPECT_EQ(registry.get(user, key_path, "isClaudeCodeForDesktopEnabled"), (RegistryValue{4, {1, 0, 0, 0}}));
}

TEST_F(ClaudeDesktop, FailureAtTheThirdValueRestoresTheFirstTwo) {
    // The first value existed and is set back; the second was absent and is deleted again.
    registry.put(user, key_path, "inferenceProvider", sz(u"bedrock"));
    // A name outside the five, which the rollback must leave alone.
    registry.put(user, key_path, "other", sz(u"keep"));
    // The failure hits the third set_value and no later one. Calls one and two write
    // inferenceProvider and inferenceGatewayBaseUrl, call three fails on the API key, and the
    // rollback's own set_value, which puts "bedrock" back, goes through.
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
    registry.put(user, key_path, "inferenceGatewayBaseUrl", sz(u"https://old.test"));
    // The old state is the reverse of the previous test's: inferenceProvider was absent, so
    // undoing it takes a delete, and inferenceGatewayBaseUrl existed, so undoing it takes a set.
    // Failing the first delete_value therefore breaks one undo step and leaves the other able to
    // work.
    registry.fail(Call::set_value, 3, MemoryRegistry::other_error(1));
    registry.fail(Call::delete_value, 1, MemoryRegistry::other_error(5));
    auto outcome = configure();
    ASSERT_FALSE(outcome);
    // The cause named is error 1, from the write that failed, and not error 5 from the rollback.
    EXPECT_TRUE(
        outcome.error().message.starts_with("配置失败且回滚不完整：Access is denied. (os error 1)；原策略备份："))
        << outcome.error().message;
    // The delete of the first value failed, so it stays as written; the second got its old data back.
    EXPECT_EQ(registry.get(user, key_path, "inferenceProvider"), sz(u"gateway"));
    EXPECT_EQ(registry.get(user, key_path, "inferenceGatewayBaseUrl"), sz(u"https://old.test"));
    EXPECT_FALSE(registry.get(user, key_path, "inferenceGatewayApiKey"));
}

// The elevated helper as the configure side meets it: started (or declined, or impossible) by the
// consent prompt, then handed the request, which it serves against the same registry under the
// HKEY_USERS key of the calling user's SID.
class ElevatedPolicy : public ClaudeDesktop {
protected:
    static constexpr std::string_view sid = "S-1-5-21-1111-2222-3333-1001";
    // On Windows HKEY_CURRENT_USER is a view of the user's subtree here, but the in-memory
    // registry keeps the two apart. That lets a test tell the helper's writes, found under this
    // key, from writes the calling process makes under HKCU.
    static constexpr std::string_view users_key = "S-1-5-21-1111-2222-3333-1001\\SOFTWARE\\Policies\\Claude";

    // Keeps a non-owning pointer to the fixture, to record requests and reach its registry, so it
    // must not outlive the test.
    struct Helper final : platform::ElevatedHelper {
        ElevatedPolicy* test;
        explicit Helper(ElevatedPolicy* owner) : test(owner) {}
        Result<std::string> exchange(std::string_view request) override {
            // Recorded before the canned answer is looked at, so an exchange that ends in a
            // refusal is counted too.
            test->requests.emplace_back(request);
            if (test->answer) {
                return *test->answer;
            }
            return serve_policy_request(test->registry, RegistryRoot::users, sid, request);
        }
    };

    // GoogleTest calls the most derived SetUp, so the base one has to be called by hand.
    // Afterwards the user key can be read but not written, the state in which configuring turns to
    // the helper.
    void SetUp() override {
        ClaudeDesktop::SetUp();
        registry.put(user, key_path, "inferenceProvider", sz(u"mine"));
        registry.deny_write(user, key_path);
    }

    Result<ConfigureOutcome> configure_elevated(platform::ElevatedStart::Outcome outcome) {
        auto environment = env(&registry);
        // Plays the consent prompt and counts how often it is shown. A reason comes with failed
        // alone and a helper with started alone; for declined both are empty, so the caller has to
        // check the outcome before using the helper.
        environment.start_elevated_helper = [this, outcome] {
            ++prompts;
            return platform::ElevatedStart{
                outcome, outcome == platform::ElevatedStart::Outcome::failed ? "拒绝访问" : "",
                outcome == platform::ElevatedStart::Outcome::started ? std::make_unique<Helper>(this) : nullptr};
        };
        return configure_tool(environment, "claude-desktop", test_key, "m");
    }

    int prompts = 0;
    std::vector<std::string> requests;
    std::optional<std::string> answer; // a canned answer instead of serving the request
};

TEST_F(ElevatedPolicy, DeclinedOrImpossibleLeavesNothingBehind) {
    using Outcome = platform::ElevatedStart::Outcome;
    const struct {
        Outcome outcome;
        const char* message;
    } cases[] = {
        {Outcome::declined, "写入 Claude 用户策略需要管理员权限：已取消以管理员权限写入，未进行配置。"},
        {Outcome::failed, "写入 Claude 用户策略需要管理员权限：无法以管理员权限写入（拒绝访问），未进行配置。"},
    };
    // Both rows run on one fixture without clearing it, which works because a refused run must
    // change nothing. prompts is set back so that 1 means one prompt for each attempt.
    for (const auto& c : cases) {
        prompts = 0;
        auto outcome = configure_elevated(c.outcome);
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().message.starts_with(c.message)) << outcome.error().message;
        EXPECT_EQ(prompts, 1);
        EXPECT_TRUE(requests.empty());
        // No backup file shows that consent is settled before a snapshot is left on disk.
        EXPECT_TRUE(backup_files().empty());
        EXPECT_FALSE(registry.key_exists(RegistryRoot::users, users_key));
        EXPECT_EQ(registry.value_names(user, key_path), std::vector<std::string>{"inferenceProvider"});
    }
}

TEST_F(ElevatedPolicy, TheHelperWritesUnderTheCallersSidAfterTheSnapshotWasSaved) {
    auto outcome = configure_elevated(platform::ElevatedStart::Outcome::started);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(prompts, 1);
    const auto files = backup_files();
    ASSERT_EQ(files.size(), 1u);
    // The outcome gives the key its HKCU name even though the helper wrote it under HKEY_USERS.
    EXPECT_EQ(outcome->changed_files,
              (std::vector<std::string>{"HKCU\\SOFTWARE\\Policies\\Claude",
                                        platform::path_text(backups("claude-desktop") / files[0])}));
    // The snapshot holds what this process read under HKCU before the helper wrote anything.
    EXPECT_EQ(backup(files[0])["inferenceProvider"]["bytes"], nlohmann::json(sz(u"mine").data));
    EXPECT_EQ(registry.value_names(RegistryRoot::users, users_key),
              std::vector<std::string>(std::begin(policy_names), std::end(policy_names)));
    EXPECT_EQ(registry.get(RegistryRoot::users, users_key, "inferenceGatewayApiKey"), sz(u"sk-test-0123456789"));
    // The request carried the snapshot for a rollback; this process wrote nothing itself.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("\"previous\""), std::string::npos);
    EXPECT_EQ(registry.get(user, key_path, "inferenceProvider"), sz(u"mine"));
    EXPECT_EQ(registry.open_key_count(), 0u);
}

TEST_F(ElevatedPolicy, TheHelpersFailureAndRefusalAreReported) {
    // The third value fails in the helper: it puts the first back from this side's snapshot.
    registry.put(RegistryRoot::users, users_key, "inferenceProvider", sz(u"theirs"));
    registry.fail(Call::set_value, 3, MemoryRegistry::other_error(1));
    auto failed = configure_elevated(platform::ElevatedStart::Outcome::started);
    ASSERT_FALSE(failed);
    ASSERT_EQ(backup_files().size(), 1u);
    EXPECT_EQ(failed.error().message, "配置失败，已回滚：Access is denied. (os error 1)；原策略备份：" +
                                          platform::path_text(backups("claude-desktop") / backup_files()[0]));
    EXPECT_EQ(registry.value_names(RegistryRoot::users, users_key), std::vector<std::string>{"inferenceProvider"});
    // The helper's key began as "theirs" while the snapshot says "mine", so this value can have
    // come from the request alone. A helper that reread the old value for its rollback would have
    // put "theirs" back.
    EXPECT_EQ(registry.get(RegistryRoot::users, users_key, "inferenceProvider"), sz(u"mine"));

    // A helper that wrote nothing leaves no new snapshot behind.
    fs::remove_all(data());
    // With answer set, the request is never served. refused means that nothing was written, unlike
    // the run above, which wrote and rolled back, so the message names no backup.
    answer = R"({"refused": "请求无效"})";
    auto refused = configure_elevated(platform::ElevatedStart::Outcome::started);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "写入 Claude 用户策略需要管理员权限：管理员进程未写入（请求无效），未进行配置");
    EXPECT_TRUE(backup_files().empty());
}

TEST_F(ElevatedPolicy, ARestoreIsRefusedBeforeItsSnapshotIsMade) {
    // Null records an absent value, so a restore that went ahead would remove inferenceProvider;
    // the last check finds it still "mine".
    const std::string snapshot = R"({"inferenceCredentialKind": null, "inferenceGatewayApiKey": null,
        "inferenceGatewayAuthScheme": null, "inferenceGatewayBaseUrl": null, "inferenceProvider": null})";
    auto restored = restore_claude_desktop_policy(env(&registry), data() / "registry.1.json", snapshot);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message,
              "写入 Claude 用户策略需要管理员权限：当前用户不能修改 HKCU\\SOFTWARE\\Policies\\Claude，未进行恢复");
    EXPECT_TRUE(backup_files().empty());
    EXPECT_EQ(registry.get(user, key_path, "inferenceProvider"), sz(u"mine"));
}

TEST(PolicyHelper, RefusesAnythingButTheFivePolicyValues) {
    MemoryRegistry registry;
    const std::vector<PolicyChange> five = [] {
        std::vector<PolicyChange> changes;
        for (const char* name : policy_names) {
            // std::nullopt states that there was no earlier value to go back to.
            changes.push_back({name, sz(u"v"), std::nullopt});
        }
        return changes;
    }();
    // The list still has five entries, so its name is all that is wrong with it; the four-value
    // request below keeps proper names and is wrong in count alone.
    auto renamed = five;
    renamed[2].name = "someOtherPolicy";
    const std::string good = policy_request_text(five);
    // The user root becomes the first part of the registry path, so text that is not a SID, or is
    // empty, must be refused even with a good request.
    const struct {
        const char* what;
        std::string request;
        std::string_view user_root;
    } cases[] = {
        {"another value name", policy_request_text(renamed), "S-1-5-21-1-2-3-1001"},
        {"four values", policy_request_text({five.begin(), five.end() - 1}), "S-1-5-21-1-2-3-1001"},
        {"not JSON", "{", "S-1-5-21-1-2-3-1001"},
        {"a user root that is not a SID", good, "S-1-5-21-1\\..\\other"},
        {"no user root", good, ""},
    };
    for (const auto& c : cases) {
        // A refusal is itself a well-formed answer: parsing it succeeds and refused is set, even
        // when the request was not JSON.
        const auto answer =
            parse_policy_answer(serve_policy_request(registry, RegistryRoot::users, c.user_root, c.request));
        ASSERT_TRUE(answer) << c.what;
        EXPECT_TRUE(answer->refused) << c.what;
    }
    // The renamed and the four-value requests also hold names that are acceptable one by one. None
    // of them may have been written, so a request has to be judged as a whole before its first
    // write.
    EXPECT_TRUE(registry.value_names(RegistryRoot::users, "S-1-5-21-1-2-3-1001\\SOFTWARE\\Policies\\Claude").empty());
    // The good request passes with a proper SID, which shows that the last two cases failed on
    // their root. Success is an answer with neither refused nor failure set.
    const auto written =
        parse_policy_answer(serve_policy_request(registry, RegistryRoot::users, "S-1-5-21-1-2-3-1001", good));
    ASSERT_TRUE(written);
    EXPECT_FALSE(written->refused);
    EXPECT_FALSE(written->failure);
}

TEST_F(ClaudeDesktop, ASecondRunRecordsWhatTheFirstWrote) {
    ASSERT_TRUE(configure());
    ASSERT_TRUE(configure_tool(env(&registry), "claude-desktop", "sk-second-key", "m"));
    auto files = backup_files();
    ASSERT_EQ(files.size(), 2u);
    // files[1] is taken for the second run's backup, so the file names have to sort in the order
    // they were made.
    std::sort(files.begin(), files.end());
    const auto second = backup(files[1]);
    auto bytes = [](const RegistryValue& v) { return nlohmann::json(v.data); };
    // The snapshot is taken anew on each run: the second holds the key the first run wrote, not
    // the nulls from before it.
    EXPECT_EQ(second["inferenceGatewayApiKey"]["bytes"], bytes(sz(u"sk-test-0123456789")));
    EXPECT_EQ(second["inferenceProvider"]["type"], 1);
    EXPECT_EQ(registry.get(user, key_path, "inferenceGatewayApiKey"), sz(u"sk-second-key"));
}

} // namespace
} // namespace kelvor::toolconfig::testing
