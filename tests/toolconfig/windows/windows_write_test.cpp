#include <gtest/gtest.h>
#include <windows.h>

#include "../support.hpp"
#include "platform/registry.hpp"
#include "platform/windows/wide.hpp"
#include "toolconfig/adapters.hpp"
#include "toolconfig/configure.hpp"

namespace kelvor::toolconfig::testing {
namespace {

using platform::RegistryRoot;
using platform::RegistryValue;

// A key of its own for each test, removed afterwards: tests share the prefix's registry.
class RealRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        path = "SOFTWARE\\KelvorToolboxTests\\" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               time_stamp::nanoseconds_since_epoch();
        registry = platform::make_system_registry();
        ASSERT_NE(registry, nullptr);
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, platform::widen(path).c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, platform::widen(path).c_str());
    }

    std::string path;
    std::unique_ptr<platform::Registry> registry;
};

TEST_F(RealRegistry, ValuesReadBackWithTheirTypeAndExactBytes) {
    auto missing = registry->open_for_read(RegistryRoot::current_user, path);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().not_found()) << missing.error().text;

    auto key = registry->create_for_write(RegistryRoot::current_user, path);
    ASSERT_TRUE(key) << key.error().text;
    platform::RegistryKeyGuard guard(*registry, *key);

    auto empty = registry->value_name_at(*key, 0);
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().no_more_items()) << empty.error().text;

    // "ok" in UTF-16 with its terminator: six bytes. A long binary value needs the buffer to grow.
    const RegistryValue text{platform::reg_sz, {'o', 0, 'k', 0, 0, 0}};
    RegistryValue big{3, {}};
    for (int i = 0; i < 5000; ++i) {
        big.data.push_back(static_cast<std::uint8_t>(i * 7));
    }
    ASSERT_TRUE(registry->set_value(*key, "text", text));
    ASSERT_TRUE(registry->set_value(*key, "big", big));
    EXPECT_EQ(registry->query_value(*key, "text").value_or(RegistryValue{}), text);
    EXPECT_EQ(registry->query_value(*key, "big").value_or(RegistryValue{}), big);

    // What the system itself reports for the text value: type REG_SZ, size counting the terminator.
    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, platform::widen(path).c_str(), L"text", RRF_RT_ANY | RRF_NOEXPAND, &type,
                           nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 6u);

    auto first = registry->value_name_at(*key, 0);
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_TRUE(*first == "text" || *first == "big");

    ASSERT_TRUE(registry->delete_value(*key, "text"));
    auto gone = registry->query_value(*key, "text");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().not_found());
    auto again = registry->delete_value(*key, "text");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().not_found());
}

using WindowsWrite = TempHome;

// The Claude desktop policy on the real registry of the prefix: the five values land under the user's
// policy key as REG_SZ, and a second run's snapshot holds the first run's bytes.
TEST_F(WindowsWrite, ClaudeDesktopWritesTheUserPolicy) {
    const std::wstring key_path = platform::widen(claude_policy_key);
    RegDeleteTreeW(HKEY_CURRENT_USER, key_path.c_str());
    auto registry = platform::make_system_registry();
    HKEY machine = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ, &machine) == ERROR_SUCCESS) {
        RegCloseKey(machine);
        GTEST_SKIP() << "this machine has a Claude machine policy";
    }
    auto outcome = configure_tool(env(registry.get()), "claude-desktop", test_key, "m");
    ASSERT_TRUE(outcome) << outcome.error().message;
    ASSERT_EQ(outcome->changed_files.size(), 2u);
    EXPECT_EQ(outcome->changed_files[0], "HKCU\\SOFTWARE\\Policies\\Claude");

    wchar_t buffer[256] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    ASSERT_EQ(
        RegGetValueW(HKEY_CURRENT_USER, key_path.c_str(), L"inferenceGatewayApiKey", RRF_RT_ANY, &type, buffer, &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::wstring(buffer), L"sk-test-0123456789");
    EXPECT_EQ(size, (std::wstring(L"sk-test-0123456789").size() + 1) * 2);

    auto second = configure_tool(env(registry.get()), "claude-desktop", "sk-second-key", "m");
    ASSERT_TRUE(second) << second.error().message;
    const auto snapshot = nlohmann::json::parse(read_bytes(platform::path_from_text(second->changed_files[1])));
    EXPECT_EQ(snapshot["inferenceProvider"],
              nlohmann::json::parse(R"({"bytes": [103,0,97,0,116,0,101,0,119,0,97,0,121,0,0,0], "type": 1})"));
    RegDeleteTreeW(HKEY_CURRENT_USER, key_path.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, key_path.c_str());
}

// Another program holding the target open without delete sharing blocks the replacement: after a few
// tries the write gives up, the target keeps its content and the temporary file is gone. Sharing
// everything, as editors usually do, lets it through.
TEST_F(WindowsWrite, ATargetHeldOpenByAnotherProgram) {
    const auto target = home() / ".claude" / "settings.json";
    write_bytes(target, "{}");
    HANDLE holder = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    auto blocked = configure_tool(env(), "claude", test_key, "m");
    CloseHandle(holder);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().message.starts_with("替换配置失败：")) << blocked.error().message;
    EXPECT_EQ(read_bytes(target), "{}");
    // Ours is gone. (Wine's own ReplaceFileW leaves "rf*.tmp" files of its own behind when it fails.)
    for (const auto& name : files_ending(target.parent_path(), ".tmp")) {
        EXPECT_FALSE(name.starts_with(".settings.json.")) << name;
    }

    holder = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    auto shared = configure_tool(env(), "claude", test_key, "m");
    CloseHandle(holder);
    ASSERT_TRUE(shared) << shared.error().message;
    EXPECT_NE(read_bytes(target).find(test_key), std::string::npos);
}

TEST(KnownFolders, TheSystemEnvironmentFindsProfileAndLocalAppData) {
    const auto env = system_environment(test_origin, test_gateway, nullptr);
    const auto profile = env.profile_dir();
    const auto data = env.data_dir();
    ASSERT_TRUE(profile && data);
    EXPECT_TRUE(fs::is_directory(*profile)) << profile->string();
    EXPECT_TRUE(fs::is_directory(*data)) << data->string();
    EXPECT_EQ(platform::app_data_folder_name(), "KELVOR Toolbox");
}

} // namespace
} // namespace kelvor::toolconfig::testing
