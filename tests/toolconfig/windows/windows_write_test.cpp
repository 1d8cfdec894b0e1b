#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>

#include <chrono>
#include <thread>

#include "../support.hpp"
#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"
#include "platform/windows/long_path.hpp"
#include "platform/windows/replace_file.hpp"
#include "platform/windows/wide.hpp"
#include "toolconfig/adapters.hpp"
#include "toolconfig/backups.hpp"
#include "toolconfig/config_files.hpp"
#include "toolconfig/configure.hpp"
#include "toolconfig/policy_writer.hpp"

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
// policy key as REG_SZ, a second run's snapshot holds the first run's bytes, and both snapshots restore.
// The system registry, except that this user's keys answer a write check with access denied, as
// HKCU\SOFTWARE\Policies does on a default Windows. Writes through it are counted.
class ReadOnlyUserKeys final : public platform::Registry {
public:
    explicit ReadOnlyUserKeys(platform::Registry& real) : m_real(real) {}
    int writes = 0;

    platform::RegistryResult<platform::RegistryKey> open_for_read(platform::RegistryRoot root,
                                                                  std::string_view path) override {
        return m_real.open_for_read(root, path);
    }
    platform::RegistryResult<std::string> value_name_at(platform::RegistryKey key, std::uint32_t index) override {
        return m_real.value_name_at(key, index);
    }
    platform::RegistryResult<platform::RegistryValue> query_value(platform::RegistryKey key,
                                                                  std::string_view name) override {
        return m_real.query_value(key, name);
    }
    platform::RegistryResult<void> check_writable(platform::RegistryRoot root, std::string_view path) override {
        if (root == platform::RegistryRoot::current_user) {
            return std::unexpected(platform::RegistryError{platform::RegistryError::Kind::other, 5, "Access denied"});
        }
        return m_real.check_writable(root, path);
    }
    platform::RegistryResult<platform::RegistryKey> create_for_write(platform::RegistryRoot root,
                                                                     std::string_view path) override {
        ++writes;
        return m_real.create_for_write(root, path);
    }
    platform::RegistryResult<void> set_value(platform::RegistryKey key, std::string_view name,
                                             const platform::RegistryValue& value) override {
        ++writes;
        return m_real.set_value(key, name, value);
    }
    platform::RegistryResult<void> delete_value(platform::RegistryKey key, std::string_view name) override {
        ++writes;
        return m_real.delete_value(key, name);
    }
    void close(platform::RegistryKey key) override { m_real.close(key); }

private:
    platform::Registry& m_real;
};

// The helper's writer against the real registry, under a stand-in for HKEY_USERS\<SID>: a test key
// below HKCU holds the user's "SOFTWARE\Policies\Claude".
TEST_F(WindowsWrite, ThePolicyHelperWritesBelowTheUserRootItIsGiven) {
    const std::wstring root = L"Software\\KELVOR Test\\policy-helper-" + std::to_wstring(GetCurrentProcessId());
    auto registry = platform::make_system_registry();
    std::vector<PolicyChange> changes;
    for (const char* name : {"inferenceProvider", "inferenceGatewayBaseUrl", "inferenceGatewayApiKey",
                             "inferenceGatewayAuthScheme", "inferenceCredentialKind"}) {
        const std::wstring text = platform::widen(name) + L"-value";
        platform::RegistryValue value{REG_SZ, {}};
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.c_str());
        value.data.assign(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
        changes.push_back({name, value, std::nullopt});
    }
    ASSERT_TRUE(registry->check_writable(platform::RegistryRoot::current_user,
                                         platform::narrow(root) + "\\SOFTWARE\\Policies\\Claude"));
    const auto answer = parse_policy_answer(serve_policy_request(*registry, platform::RegistryRoot::current_user,
                                                                 platform::narrow(root), policy_request_text(changes)));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->refused);
    EXPECT_FALSE(answer->failure);
    wchar_t text[64] = {};
    DWORD size = sizeof text;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, (root + L"\\SOFTWARE\\Policies\\Claude").c_str(),
                           L"inferenceGatewayApiKey", RRF_RT_REG_SZ, nullptr, text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"inferenceGatewayApiKey-value");
    RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, root.c_str());
}

TEST_F(WindowsWrite, ClaudeDesktopWritesAndRestoresTheUserPolicy) {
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

    // Restoring the snapshots (in this test, as the key is the same for every test of the prefix): the
    // newer brings back the first run's values, the older (taken before any run) deletes the five and
    // leaves the user's other policies.
    const wchar_t other[] = L"keep";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_path.c_str(), L"unrelatedPolicy", REG_SZ, other, sizeof other),
              ERROR_SUCCESS);
    auto entries = list_backups(env(registry.get()), std::string("claude-desktop"));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    auto value = [&](const wchar_t* name) {
        wchar_t text[256] = {};
        DWORD bytes = sizeof text;
        const auto status =
            RegGetValueW(HKEY_CURRENT_USER, key_path.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &bytes);
        return status == ERROR_SUCCESS ? std::optional<std::wstring>(text) : std::nullopt;
    };
    auto restored = restore_backup(env(registry.get()), entries->at(0).path);
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(restored->changed_files, std::vector<std::string>{"HKCU\\SOFTWARE\\Policies\\Claude"});
    EXPECT_EQ(value(L"inferenceGatewayApiKey"), L"sk-test-0123456789");
    restored = restore_backup(env(registry.get()), entries->at(1).path);
    ASSERT_TRUE(restored) << restored.error().message;
    for (const auto* name : {L"inferenceProvider", L"inferenceGatewayBaseUrl", L"inferenceGatewayApiKey",
                             L"inferenceGatewayAuthScheme", L"inferenceCredentialKind"}) {
        EXPECT_EQ(value(name), std::nullopt);
    }
    EXPECT_EQ(value(L"unrelatedPolicy"), L"keep");
    EXPECT_EQ(list_backups(env(registry.get()), std::string("claude-desktop"))->size(), 4u);

    // A standard user, who may read the key but not write it (Wine lets everyone write, so the
    // registry here answers the check as Windows does): without the offer accepted nothing is made;
    // accepted, the real kelvor.exe beside this program is started through the consent prompt (which
    // Wine does not show) and writes the values under HKEY_USERS\<this user's SID> through its pipe.
    ReadOnlyUserKeys read_only(*registry);
    auto refused = configure_tool(env(&read_only), "claude-desktop", "sk-elevated-key-0123", "m");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("写入 Claude 用户策略需要管理员权限：")) << refused.error().message;
    EXPECT_EQ(list_backups(env(registry.get()), std::string("claude-desktop"))->size(), 4u);
    auto elevated_env = env(&read_only);
    elevated_env.start_elevated_helper = platform::start_elevated_helper;
    auto elevated = configure_tool(elevated_env, "claude-desktop", "sk-elevated-key-0123", "m");
    ASSERT_TRUE(elevated) << elevated.error().message;
    EXPECT_EQ(read_only.writes, 0) << "this process wrote the key itself";
    EXPECT_EQ(value(L"inferenceGatewayApiKey"), L"sk-elevated-key-0123");
    EXPECT_EQ(value(L"inferenceProvider"), L"gateway");
    EXPECT_EQ(value(L"unrelatedPolicy"), L"keep");
    EXPECT_EQ(list_backups(env(registry.get()), std::string("claude-desktop"))->size(), 5u);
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
    // Held for good: the write waits about two seconds for the holder, then says the file is in use.
    const auto started = std::chrono::steady_clock::now();
    auto blocked = configure_tool(env(), "claude", test_key, "m");
    const auto waited = std::chrono::steady_clock::now() - started;
    CloseHandle(holder);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().message.starts_with("替换配置失败：")) << blocked.error().message;
    EXPECT_NE(blocked.error().message.find("该文件正被其他程序占用"), std::string::npos) << blocked.error().message;
    EXPECT_NE(blocked.error().message.find("(os error 32)"), std::string::npos) << blocked.error().message;
    EXPECT_GE(waited, std::chrono::milliseconds(1800));
    EXPECT_LT(waited, std::chrono::milliseconds(4000));
    EXPECT_EQ(read_bytes(target), "{}");

    // Held for a second, as a virus scanner does after a file changed: the write waits it out.
    holder = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::thread scanner([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        CloseHandle(holder);
    });
    auto waited_out = configure_tool(env(), "claude", test_key, "m");
    scanner.join();
    ASSERT_TRUE(waited_out) << waited_out.error().message;
    EXPECT_NE(read_bytes(target).find(test_key), std::string::npos);
    write_bytes(target, "{}");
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

// ReplaceFileW's documented failures, brought about on purpose: each leaves the files as the
// documentation describes and sets its error. The target path must then hold the old or the new
// content, never nothing, and none of the write's own files may stay behind.
namespace replace_outcomes {

int fails_with(DWORD code) {
    SetLastError(code);
    return 0;
}
// 1175: nothing was moved.
int unable_to_remove(const wchar_t*, const wchar_t*, const wchar_t*) {
    return fails_with(ERROR_UNABLE_TO_REMOVE_REPLACED);
}
// 1176 with a backup name: both files keep their names.
int unable_to_move_kept(const wchar_t*, const wchar_t*, const wchar_t*) {
    return fails_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
}
// 1176 as it is documented without a backup name: the old file is gone, the new one kept its name.
int unable_to_move_deleted(const wchar_t* replaced, const wchar_t*, const wchar_t*) {
    DeleteFileW(replaced);
    return fails_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
}
// 1177: the old file now has the backup name, the new one still its temporary name.
int unable_to_move_2(const wchar_t* replaced, const wchar_t*, const wchar_t* backup) {
    MoveFileExW(replaced, backup, 0);
    return fails_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
}

// What a file share without ReplaceFileW answers (the subsystem for Linux's among them): nothing moved.
int not_supported(const wchar_t*, const wchar_t*, const wchar_t*) {
    return fails_with(ERROR_NOT_SUPPORTED);
}

// Files another program holds open without delete sharing, as a virus scanner may.
std::vector<HANDLE> held;

// 1177, after which neither file can be moved back: both are held open by another program.
int unable_to_move_2_held(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    MoveFileExW(replaced, backup, 0);
    for (const wchar_t* path : {replacement, backup}) {
        held.push_back(
            CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    return fails_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
}

} // namespace replace_outcomes

TEST_F(WindowsWrite, EveryDocumentedReplaceFailureLeavesTheOldOrTheNewFile) {
    struct Case {
        const char* what;
        platform::ReplaceFileFunction replace;
        const char* content; // what the target holds afterwards
        bool succeeds;
    };
    const Case cases[] = {
        {"1175", replace_outcomes::unable_to_remove, "old", false},
        {"1176, names kept", replace_outcomes::unable_to_move_kept, "old", false},
        {"1176, old file gone", replace_outcomes::unable_to_move_deleted, "new", true},
        {"1177", replace_outcomes::unable_to_move_2, "new", true},
        {"not supported by the share", replace_outcomes::not_supported, "new", true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder = home() / ("case" + std::to_string(index++));
        const auto target = folder / "config.toml";
        write_bytes(target, "old");
        platform::set_replace_file_function(c.replace);
        const auto written = write_config_file(env(), "codex", target, "new", std::optional<std::string>("old"));
        platform::set_replace_file_function(nullptr);
        if (c.succeeds) {
            EXPECT_TRUE(written) << written.error().message;
        } else {
            ASSERT_FALSE(written);
            EXPECT_TRUE(written.error().message.starts_with("替换配置失败：")) << written.error().message;
            EXPECT_NE(written.error().message.find("(os error 117"), std::string::npos) << written.error().message;
        }
        EXPECT_EQ(tree(folder), (std::map<std::string, std::string>{{"config.toml", c.content}}));
    }
}

// When the target path stays empty because neither file can be moved into it, the temporary file holds
// the only copy of the new content and the backup name that of the old: both stay, and the message says
// where they are.
TEST_F(WindowsWrite, WhenNeitherFileCanBeMovedBackBothCopiesStayAndAreNamed) {
    const auto folder = home() / "held";
    const auto target = folder / "config.toml";
    write_bytes(target, "old");
    platform::set_replace_file_function(replace_outcomes::unable_to_move_2_held);
    const auto written = write_config_file(env(), "codex", target, "new", std::optional<std::string>("old"));
    platform::set_replace_file_function(nullptr);
    for (const HANDLE handle : replace_outcomes::held) {
        CloseHandle(handle);
    }
    replace_outcomes::held.clear();
    ASSERT_FALSE(written);
    const std::string& message = written.error().message;
    EXPECT_TRUE(message.starts_with("替换配置失败：")) << message;
    const auto files = tree(folder);
    ASSERT_EQ(files.size(), 2u);
    for (const auto& [name, content] : files) {
        EXPECT_EQ(content, name.ends_with(".tmp") ? "new" : "old") << name;
        EXPECT_NE(message.find(platform::path_text(folder / name)), std::string::npos) << message;
    }
}

// A replace cut short inside ReplaceFileW (the program killed) leaves the old file under its
// `.previous` name and, when the target was already moved away, no target at all. The next write puts
// the old file back, and once the target is in place deletes what is left.
TEST_F(WindowsWrite, TheNextWriteSettlesWhatAnInterruptedReplaceLeft) {
    using Files = std::map<std::string, std::string>;
    const auto folder = home() / "interrupted";
    const auto target = folder / "config.toml";
    fs::create_directories(folder);
    write_bytes(folder / ".config.toml.1765810000000000001.previous", "older");
    write_bytes(folder / ".config.toml.1765810000000000002.previous", "old");
    write_bytes(folder / ".config.toml.1765810000000000003.tmp", "new, never put in place");

    // The caller found no file; the old one back in its place is a change it has to merge into.
    const auto first = write_config_file(env(), "codex", target, "new", std::nullopt);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, WriteOutcome::target_changed);
    EXPECT_EQ(tree(folder), (Files{{"config.toml", "old"}}));

    write_bytes(folder / ".config.toml.1765810000000000004.previous", "old");
    const auto second = write_config_file(env(), "codex", target, "new", std::optional<std::string>("old"));
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, WriteOutcome::written);
    EXPECT_EQ(tree(folder), (Files{{"config.toml", "new"}}));
}

// The system's symbolic links: the mingw C++ library does not see them, the file layer does. The
// file the link leads to is updated, the link stays, and backups and temporary files are named after
// the file.
TEST_F(WindowsWrite, ALinkedConfigurationIsUpdatedWhereItLives) {
    const auto real = m_root / "dotfiles" / "codex.toml";
    write_bytes(real, "# kept in git\n");
    write_bytes(m_root / "dotfiles" / ".codex.toml.1734171234567890123.tmp", "left by a killed write");
    const auto link = home() / ".codex" / "config.toml";
    fs::create_directories(link.parent_path());
    if (!CreateSymbolicLinkW(link.c_str(), real.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        GTEST_SKIP() << "symbolic links cannot be created here (error " << GetLastError() << ")";
    }
    const DWORD made = GetFileAttributesW(link.c_str());
    if (made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_REPARSE_POINT)) {
        GTEST_SKIP() << "this system reports success for CreateSymbolicLinkW but made no link";
    }
    EXPECT_EQ(platform::resolve_link(link), real);
    EXPECT_EQ(platform::resolve_link(real), real);

    ASSERT_TRUE(configure_tool(env(), "codex", test_key, "gpt-5.6"));
    EXPECT_TRUE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) << "the link was replaced";
    const auto text = read_bytes(real);
    EXPECT_NE(text.find("# kept in git\n"), std::string::npos) << text;
    EXPECT_EQ(toml_string(parse_toml(text), {"model"}), "gpt-5.6");
    const auto saved = files_ending(backups("codex"), ".bak");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].rfind("codex.toml.", 0), 0u) << saved[0];
    EXPECT_EQ(tree(m_root / "dotfiles").size(), 1u) << "only codex.toml is left: its stale temporary file is gone";

    // A link that leads nowhere is no way to a file: it is left as it is.
    const auto dangling = home() / "dangling.toml";
    ASSERT_TRUE(CreateSymbolicLinkW(dangling.c_str(), (m_root / "missing.toml").c_str(),
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
    EXPECT_EQ(platform::resolve_link(dangling), dangling);
}

// Any reparse point in the store counts as a link, also a folder above the label folder: a backup
// reached through one is neither listed nor read.
TEST_F(WindowsWrite, ABackupReachedThroughAReparsePointIsRefused) {
    const auto planted = m_root / "planted-store";
    write_bytes(planted / "codex" / "config.toml.9.bak", "model = \"planted\"\n");
    const auto store = data() / std::string(platform::app_data_folder_name()) / "backups";
    fs::create_directories(store.parent_path());
    if (!CreateSymbolicLinkW(store.c_str(), planted.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        GTEST_SKIP() << "symbolic links cannot be created here (error " << GetLastError() << ")";
    }
    const DWORD made = GetFileAttributesW(store.c_str());
    if (made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_REPARSE_POINT)) {
        GTEST_SKIP() << "this system reports success for CreateSymbolicLinkW but made no link";
    }
    write_bytes(home() / ".codex" / "config.toml", "model = \"mine\"\n");
    const auto entries = list_backups(env(), std::string("codex"));
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty());
    const auto path = platform::path_text(store / "codex" / "config.toml.9.bak");
    auto preview = preview_backup(env(), path);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().message, "备份路径不是普通文件（目录或链接），未进行恢复");
    auto restored = restore_backup(env(), path);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message, "备份路径不是普通文件（目录或链接），未进行恢复");
    EXPECT_EQ(read_bytes(home() / ".codex" / "config.toml"), "model = \"mine\"\n");
}

// A profile and a data folder deeper than the old 260-character limit of Windows paths (the programs
// declare themselves long-path aware): configuring, the backups, listing and restoring work there as
// anywhere else, with names that are not ASCII on the way.
// Removes a tree the C++ library cannot walk when it is deeper than 260 characters.
void remove_deep_tree(const fs::path& folder) {
    if (auto entries = platform::folder_entries(folder)) {
        for (const auto& entry : *entries) {
            const DWORD attributes = GetFileAttributesW(entry.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                remove_deep_tree(entry);
            } else {
                DeleteFileW(entry.c_str());
            }
        }
    }
    RemoveDirectoryW(folder.c_str());
}

// A file marked read-only is left as it is, by configure and restore alike, before any backup, with
// the same message as on Linux rather than the system's bare "access denied".
TEST_F(WindowsWrite, AReadOnlyTargetIsRefusedBeforeAnyBackup) {
    const auto target = home() / ".codex" / "config.toml";
    write_bytes(target, "model = \"mine\"\n");
    ASSERT_TRUE(configure_tool(env(), "codex", test_key, "m"));
    const auto backup = list_backups(env(), std::string("codex")).value().at(0).path;
    const std::string configured = read_bytes(target);
    const auto wide = platform::system_form(target);
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
    const auto before = tree(m_root);
    const std::string message = "配置文件为只读，未进行覆盖：" + platform::path_text(target);
    auto outcome = configure_tool(env(), "codex", "sk-another-0123456789", "m2");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, message);
    auto restored = restore_backup(env(), backup);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message, message);
    EXPECT_EQ(tree(m_root), before);
    EXPECT_EQ(read_bytes(target), configured);
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(configure_tool(env(), "codex", "sk-another-0123456789", "m2"));
}

// A backup holds the key in the clear: its access list names the user and SYSTEM alone and inherits
// nothing from the profile's folders.
TEST_F(WindowsWrite, BackupsAreTheUsersAndTheSystemsAlone) {
    write_bytes(home() / ".codex" / "config.toml", "model = \"mine\"\n");
    ASSERT_TRUE(configure_tool(env(), "codex", test_key, "m"));
    const auto backup = platform::path_from_text(list_backups(env(), std::string("codex")).value().at(0).path);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(platform::system_form(backup).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    // Wine accepts the access list but keeps none for a file on the host's disk, which answers with a
    // made-up one from the Unix mode: there is nothing real to check there.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr &&
        !(control & SE_DACL_PROTECTED)) {
        LocalFree(descriptor);
        GTEST_SKIP() << "Wine keeps no access list for this file";
    }
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder's rules are not inherited";
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 2u);
    std::vector<std::uint8_t> system(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(system.size());
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &size));
    bool has_system = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(allowed->Header.AceFlags & INHERITED_ACE, 0);
        has_system = has_system || EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), system.data());
    }
    EXPECT_TRUE(has_system);
    LocalFree(descriptor);
}

TEST_F(WindowsWrite, ProfileAndDataFoldersBeyondTheOldPathLimit) {
    fs::path deep = m_root;
    while (deep.native().size() < 300) {
        deep /= L"配置目录 deep folder";
    }
    struct Cleanup {
        fs::path top;
        ~Cleanup() { remove_deep_tree(top); }
    } cleanup{m_root / L"配置目录 deep folder"};
    const fs::path profile = deep / "home";
    const fs::path data_folder = deep / "data";
    fs::create_directories(profile);
    fs::create_directories(data_folder);
    ASSERT_GT((profile / ".codex" / "config.toml").native().size(), 260u);
    const ConfigEnvironment deep_env{[profile] { return std::optional(profile); },
                                     [data_folder] { return std::optional(data_folder); },
                                     test_origin,
                                     test_gateway,
                                     nullptr,
                                     {}};
    write_bytes(profile / ".codex" / "config.toml", "model = \"mine\"\n");

    for (const char* tool : {"codex", "claude"}) {
        auto outcome = configure_tool(deep_env, tool, test_key, "m");
        ASSERT_TRUE(outcome) << tool << ": " << outcome.error().message;
    }
    EXPECT_NE(read_bytes(profile / ".codex" / "config.toml").find("relay.example.test"), std::string::npos);
    EXPECT_NE(read_bytes(profile / ".claude" / "settings.json").find(test_key), std::string::npos);

    auto entries = list_backups(deep_env, std::string("codex"));
    ASSERT_TRUE(entries) << entries.error().message;
    ASSERT_EQ(entries->size(), 1u);
    auto restored = restore_backup(deep_env, entries->at(0).path);
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(read_bytes(profile / ".codex" / "config.toml"), "model = \"mine\"\n");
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
