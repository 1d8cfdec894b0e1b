#include <gtest/gtest.h>

#include <algorithm>

#include "platform/fake/memory_registry.hpp"
#include "support.hpp"
#include "toolconfig/backups.hpp"
#include "toolconfig/checkup.hpp"
#include "toolconfig/configure.hpp"

namespace kelvor::toolconfig::testing {
namespace {

using platform::RegistryRoot;
using platform::RegistryValue;
using platform::fake::MemoryRegistry;

class Backups : public TempHome {
protected:
    std::vector<BackupEntry> listed(const std::optional<std::string>& tool_id) {
        auto entries = list_backups(env(), tool_id);
        EXPECT_TRUE(entries) << entries.error().message;
        return entries ? *entries : std::vector<BackupEntry>{};
    }
    fs::path store() const { return data() / std::string(platform::app_data_folder_name()) / "backups"; }
};

// Each file adapter: a user's own file, configured twice, then the first backup (the file as the user
// had it) restored. The file is that backup byte for byte, and what the restore replaced is a backup now.
TEST_F(Backups, RestoringTheFirstBackupBringsBackTheUsersOwnFile) {
    struct Case {
        std::string tool;
        fs::path file;
        std::string original;
    };
    const std::vector<Case> cases{
        {"codex", fs::path(".codex") / "config.toml", "# mine\r\nmodel = \"o3\"\r\n[profiles.x]\r\nmodel = \"a\"\r\n"},
        {"grok", fs::path(".grok") / "config.toml",
         "\xEF\xBB\xBF"
         "theme = \"dark\"\n"},
        {"claude", fs::path(".claude") / "settings.json", "{\n    \"theme\": \"light\", \"env\": {}\n}\n"},
        {"opencode", fs::path(".config") / "opencode" / "opencode.json", "{\"$schema\": \"x\"}"},
        {"pi", fs::path(".pi") / "agent" / "models.json", "\xEF\xBB\xBF{\r\n  \"providers\": {}\r\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        const auto target = home() / c.file;
        write_bytes(target, c.original);
        ASSERT_TRUE(configure_tool(env(), c.tool, "sk-first-0123456789", "m1"));
        ASSERT_TRUE(configure_tool(env(), c.tool, "sk-second-0123456789", "m2"));
        const std::string configured = read_bytes(target);

        const auto entries = listed(c.tool);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_GT(entries[0].stamp, entries[1].stamp) << "newest first";
        EXPECT_EQ(entries[1].target, platform::path_text(target));
        EXPECT_EQ(entries[1].size, c.original.size());
        EXPECT_EQ(read_bytes(platform::path_from_text(entries[1].path)), c.original);

        auto restored = restore_backup(env(), entries[1].path);
        ASSERT_TRUE(restored) << restored.error().message;
        EXPECT_EQ(
            restored->to_json().dump(),
            Json({{"message", "已恢复备份"}, {"details", nullptr}, {"changedFiles", {platform::path_text(target)}}})
                .dump());
        EXPECT_EQ(read_bytes(target), c.original);
        const auto after = listed(c.tool);
        ASSERT_EQ(after.size(), 3u);
        EXPECT_EQ(read_bytes(platform::path_from_text(after[0].path)), configured);
        EXPECT_TRUE(files_ending(target.parent_path(), ".tmp").empty());
    }
}

TEST_F(Backups, ListsNewestFirstAcrossToolsAndByTool) {
    write_bytes(home() / ".codex" / "config.toml", "a = 1\n");
    write_bytes(home() / ".grok" / "config.toml", "b = 2\n");
    ASSERT_TRUE(configure_tool(env(), "codex", test_key, "m"));
    ASSERT_TRUE(configure_tool(env(), "grok", test_key, "m"));
    // Another model, so the write changes the file and the file it replaces is kept.
    ASSERT_TRUE(configure_tool(env(), "chatgpt-desktop", test_key, "m2"));
    // Files in the store that this app did not write in that form are not backups.
    write_bytes(backups("codex") / "notes.txt", "x");
    write_bytes(backups("codex") / "config.toml.12x.bak", "x");
    write_bytes(backups("codex") / "other.toml.123.bak", "x");
    fs::create_directories(backups("codex") / "config.toml.77.bak");

    const auto all = listed(std::nullopt);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].tool_id, "codex");
    EXPECT_EQ(all[1].tool_id, "grok");
    EXPECT_EQ(all[2].tool_id, "codex");
    EXPECT_EQ(listed("codex").size(), 2u);
    const auto shared = listed("chatgpt-desktop");
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[0].tool_id, "chatgpt-desktop");
    EXPECT_EQ(shared[0].label, "codex");
    EXPECT_TRUE(listed("claude").empty());

    const auto json = all[0].to_json();
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"toolId", "label", "target", "path", "createdAt", "size", "damaged"}));

    auto refused = list_backups(env(), std::string("openclaw"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "该工具尚未提供配置适配器");
}

// Whatever the caller names, only a backup file in the store's own label folders is read, and the
// target is the label's; every refusal leaves the profile and the store as they were.
TEST_F(Backups, PathsThatAreNotBackupsOfThisStoreAreRefused) {
    const auto target = home() / ".codex" / "config.toml";
    write_bytes(target, "model = \"mine\"\n");
    ASSERT_TRUE(configure_tool(env(), "codex", test_key, "m"));
    const auto genuine = platform::path_from_text(listed("codex").at(0).path);
    const std::string name = platform::path_text(genuine.filename());
    write_bytes(m_root / "elsewhere" / name, "model = \"planted\"\n");
    write_bytes(store() / "unknown" / name, "model = \"planted\"\n");
    write_bytes(backups("claude") / name, "model = \"planted\"\n");
    fs::create_directories(backups("codex") / "config.toml.5.bak");

    struct Case {
        std::string what;
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases{
        {"empty", "", "备份路径无效，未进行恢复"},
        {"relative", name, "备份路径必须是备份文件的完整路径，未进行恢复"},
        {"outside the store", platform::path_text(m_root / "elsewhere" / name),
         "该路径不是本应用备份目录中的备份文件，未进行恢复"},
        {"through ..", platform::path_text(backups("codex") / ".." / "codex" / name),
         "该路径不是本应用备份目录中的备份文件，未进行恢复"},
        {"unknown label", platform::path_text(store() / "unknown" / name),
         "该路径不是本应用备份目录中的备份文件，未进行恢复"},
        {"another label's name", platform::path_text(backups("claude") / name),
         "该文件不是本应用写入的 claude 备份，未进行恢复"},
        {"not a backup name", platform::path_text(backups("codex") / "config.toml"),
         "该文件不是本应用写入的 codex 备份，未进行恢复"},
        {"missing", platform::path_text(backups("codex") / "config.toml.99.bak"), "备份文件不存在，未进行恢复"},
        {"a folder", platform::path_text(backups("codex") / "config.toml.5.bak"),
         "备份路径不是普通文件（目录或链接），未进行恢复"},
    };
    const auto before = tree(m_root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto restored = restore_backup(env(), c.path);
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error().message, c.message);
        auto preview = preview_backup(env(), c.path);
        ASSERT_FALSE(preview);
        EXPECT_EQ(preview.error().message, c.message);
    }
    EXPECT_EQ(tree(m_root), before);
}

TEST_F(Backups, KeepTheFirstBackupAndTheNewestThirty) {
    const auto target = home() / ".codex" / "config.toml";
    write_bytes(target, "# before the app\n");
    auto key = [](int i) { return "sk-retention-" + std::to_string(100 + i); };
    for (int i = 1; i <= 40; ++i) {
        ASSERT_TRUE(configure_tool(env(), "codex", key(i), "m"));
    }
    const auto entries = listed("codex");
    ASSERT_EQ(entries.size(), 31u);
    EXPECT_EQ(read_bytes(platform::path_from_text(entries.back().path)), "# before the app\n");
    // Configure i backed up what configure i-1 wrote; the newest thirty hold the keys of 10 to 39.
    for (std::size_t n = 0; n < 30; ++n) {
        const auto text = read_bytes(platform::path_from_text(entries[n].path));
        EXPECT_NE(text.find(key(39 - static_cast<int>(n))), std::string::npos) << n << ": " << text;
    }
}

// A write that fails after its backup step loses no backup: neither the one a restore puts back nor
// any other. The store is full (the first backup and thirty newer ones), so any pruning would show.
TEST_F(Backups, AWriteThatFailsLosesNoBackup) {
    const auto target = home() / ".codex" / "config.toml";
    write_bytes(target, "# mine\n");
    for (int i = 0; i < 31; ++i) {
        ASSERT_TRUE(configure_tool(env(), "codex", "sk-full-store-" + std::to_string(100 + i), "m"));
    }
    const auto before = listed("codex");
    ASSERT_EQ(before.size(), 31u);
    const auto chosen = platform::path_from_text(before[29].path); // the oldest of the newest thirty
    const std::string chosen_bytes = read_bytes(chosen);
    const std::string configured = read_bytes(target);
    {
        FaultGuard fault(platform::FileStep::replace);
        ASSERT_FALSE(restore_backup(env(), before[29].path));
        ASSERT_FALSE(configure_tool(env(), "codex", "sk-never-written-0123", "m"));
    }
    EXPECT_EQ(read_bytes(target), configured);
    for (const auto& entry : before) {
        EXPECT_TRUE(fs::exists(platform::path_from_text(entry.path))) << entry.path;
    }
    // The failed restore kept the file as it stands; the configure after it found that already kept.
    EXPECT_EQ(listed("codex").size(), 32u);

    // A restore that succeeds keeps what it restored, and restoring it once more makes no backup of
    // what already is one.
    ASSERT_TRUE(restore_backup(env(), before[29].path));
    EXPECT_EQ(read_bytes(target), chosen_bytes);
    EXPECT_TRUE(fs::exists(chosen));
    const auto count = listed("codex").size();
    ASSERT_TRUE(restore_backup(env(), before[29].path));
    EXPECT_EQ(listed("codex").size(), count);
    EXPECT_TRUE(fs::exists(chosen));
}

std::int64_t clock_in_2001() {
    return 978307200LL * 1000000000LL;
}

// The first backup is the file as the user had it before this app changed it. A run whose clock was
// set back writes backups with older stamps; the first one is still the one kept.
TEST_F(Backups, TheFirstBackupIsKeptWhateverTheClockSays) {
    const auto target = home() / ".codex" / "config.toml";
    write_bytes(target, "# the user's own\n");
    auto key = [](int i) { return "sk-clock-" + std::to_string(1000 + i); };
    ASSERT_TRUE(configure_tool(env(), "codex", key(0), "m"));
    {
        ClockGuard behind(clock_in_2001);
        ASSERT_TRUE(configure_tool(env(), "codex", key(1), "m"));
    }
    for (int i = 2; i < 34; ++i) {
        ASSERT_TRUE(configure_tool(env(), "codex", key(i), "m"));
    }
    const auto entries = listed("codex");
    ASSERT_EQ(entries.size(), 31u);
    EXPECT_TRUE(std::ranges::any_of(entries, [](const BackupEntry& entry) {
        return read_bytes(platform::path_from_text(entry.path)) == "# the user's own\n";
    }));

    // A store written before first backups were marked: its oldest backup is taken for the first.
    const auto grok = home() / ".grok" / "config.toml";
    write_bytes(grok, "# now\n");
    // The oldest is empty, as a write killed halfway left it: the mark goes to the oldest whole one.
    write_bytes(backups("grok") / "config.toml.100.bak", "");
    for (const int stamp : {300, 200}) {
        write_bytes(backups("grok") / ("config.toml." + std::to_string(stamp) + ".bak"), std::to_string(stamp));
    }
    for (int i = 0; i < 32; ++i) {
        ASSERT_TRUE(configure_tool(env(), "grok", key(i), "m"));
    }
    const auto kept = listed("grok");
    ASSERT_EQ(kept.size(), 31u);
    EXPECT_EQ(read_bytes(platform::path_from_text(kept.back().path)), "200");
    EXPECT_TRUE(fs::exists(backups("grok") / "config.toml.200.bak.first"));
    EXPECT_FALSE(fs::exists(backups("grok") / "config.toml.100.bak")) << "a damaged backup is pruned first";
    EXPECT_TRUE(std::ranges::none_of(kept, [](const BackupEntry& entry) { return entry.damaged; }));
}

// Each way a backup can be damaged: it is listed as damaged, never previewed or restored, and pruning
// removes it before any whole backup while the user's original stays.
TEST_F(Backups, DamagedBackupsAreListedButNeverPreviewedOrRestored) {
    const auto target = home() / ".codex" / "config.toml";
    const std::string original = "# the user's own\nmodel = \"o3\"\n";
    write_bytes(target, original);
    auto key = [](int i) { return "sk-damage-" + std::to_string(1000 + i); };
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(configure_tool(env(), "codex", key(i), "m"));
    }
    // A backup from before records existed, older than all: empty, as a killed write left it.
    write_bytes(backups("codex") / "config.toml.5.bak", "");
    auto entries = listed("codex");
    ASSERT_EQ(entries.size(), 7u);
    // Newest first: entries[5] is the user's original, entries[0..4] the five written after it.
    ASSERT_EQ(read_bytes(platform::path_from_text(entries[5].path)), original);
    const auto record = [](const std::string& path) { return platform::path_from_text(path + ".sha256"); };

    struct Case {
        std::string what;
        std::function<void(const fs::path& backup)> damage;
    };
    const std::vector<Case> cases{
        {"empty", [](const fs::path& backup) { write_bytes(backup, ""); }},
        {"truncated",
         [](const fs::path& backup) {
             const auto bytes = read_bytes(backup);
             write_bytes(backup, bytes.substr(0, bytes.size() / 2));
         }},
        {"one byte changed",
         [](const fs::path& backup) {
             auto bytes = read_bytes(backup);
             bytes[bytes.size() / 2] ^= 0x01;
             write_bytes(backup, bytes);
         }},
        {"record missing", [&](const fs::path& backup) { fs::remove(record(platform::path_text(backup))); }},
        {"record for another size",
         [&](const fs::path& backup) {
             const auto path = record(platform::path_text(backup));
             const auto text = read_bytes(path);
             write_bytes(path, std::to_string(std::stoull(text) + 1) + text.substr(text.find(' ')));
         }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].damage(platform::path_from_text(entries[i].path));
    }
    const auto before = tree(m_root);
    entries = listed("codex");
    ASSERT_EQ(entries.size(), 7u);
    for (std::size_t i = 0; i < cases.size() + 2; ++i) {
        const std::string what = i < cases.size() ? cases[i].what : i == cases.size() ? "whole" : "empty, no record";
        SCOPED_TRACE(what);
        const bool damaged = i != cases.size();
        EXPECT_EQ(entries[i].damaged, damaged);
        EXPECT_EQ(entries[i].to_json().at("damaged"), damaged);
        if (!damaged) {
            continue;
        }
        auto preview = preview_backup(env(), entries[i].path);
        ASSERT_FALSE(preview);
        EXPECT_EQ(preview.error().message, "备份已损坏，未进行恢复");
        auto restored = restore_backup(env(), entries[i].path);
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error().message, "备份已损坏，未进行恢复");
    }
    EXPECT_EQ(tree(m_root), before);

    // The store fills up: the damaged backups go first, the original stays and stays marked.
    for (int i = 6; i < 40; ++i) {
        ASSERT_TRUE(configure_tool(env(), "codex", key(i), "m"));
    }
    entries = listed("codex");
    ASSERT_EQ(entries.size(), 31u);
    EXPECT_TRUE(std::ranges::none_of(entries, [](const BackupEntry& entry) { return entry.damaged; }));
    EXPECT_EQ(read_bytes(platform::path_from_text(entries.back().path)), original);
    EXPECT_TRUE(fs::exists(platform::path_from_text(entries.back().path + ".first")));
    ASSERT_TRUE(restore_backup(env(), entries.back().path));
    EXPECT_EQ(read_bytes(target), original);
}

// Until the store is full a damaged backup keeps its place; it never costs a whole backup its own.
TEST_F(Backups, ADamagedBackupNeverPushesOutAWholeOne) {
    const auto target = home() / ".grok" / "config.toml";
    write_bytes(target, "# mine\n");
    auto key = [](int i) { return "sk-slots-" + std::to_string(1000 + i); };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(configure_tool(env(), "grok", key(i), "m"));
    }
    const auto damaged = platform::path_from_text(listed("grok").at(0).path);
    write_bytes(damaged, "");
    for (int i = 3; i < 31; ++i) {
        ASSERT_TRUE(configure_tool(env(), "grok", key(i), "m"));
    }
    // 30 whole backups and the damaged one fit the 31 places.
    auto entries = listed("grok");
    EXPECT_EQ(entries.size(), 31u);
    EXPECT_TRUE(fs::exists(damaged));
    ASSERT_TRUE(configure_tool(env(), "grok", key(31), "m"));
    entries = listed("grok");
    EXPECT_EQ(entries.size(), 31u);
    EXPECT_FALSE(fs::exists(damaged));
    EXPECT_TRUE(std::ranges::none_of(entries, [](const BackupEntry& entry) { return entry.damaged; }));
}

// A configure that writes nothing new makes no backup, and says so.
TEST_F(Backups, BackupMadeSaysWhetherThisCallWroteABackup) {
    write_bytes(home() / ".codex" / "config.toml", "# mine\n");
    const auto tester = [](const std::string&) { return KeyTest{true, "ok", {}, {}}; };
    const std::vector<ToolChoice> tools{{"codex", "m"}, {"claude", "m"}};
    const auto first = configure_tools(env(), test_key, tools, tester);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->at(0).backup_made) << "the user's file was backed up";
    EXPECT_FALSE(first->at(1).backup_made) << "a new file has nothing to back up";
    const auto again = configure_tools(env(), test_key, tools, tester);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->at(0).backup_made) << "the same values change nothing";
    EXPECT_FALSE(again->at(1).backup_made);
    EXPECT_EQ(listed("codex").size(), 1u);
    EXPECT_EQ(again->at(0).to_json().at("backupMade"), false);
}

// Each shape a secret takes in these files, masked: at most its last 4 characters stay, never more
// than a quarter, none under 12. Counts, model names and addresses stay readable.
TEST(BackupText, SecretsAreMaskedAndEverythingElseKept) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"(args = ["--api-key", "Zx9kQ2mP7vL4"])", R"(args = ["--api-key", "••••••••vL4"])"},
        {R"(args = ["--token=abcdefghijklmnop"])", R"(args = ["--token=••••••••mnop"])"},
        {R"(DATABASE_URL = "postgres://admin:Hunter2pass@db.example.com:5432/app")",
         R"(DATABASE_URL = "postgres://••••••••pass@db.example.com:5432/app")"},
        {R"(SEARCH_URL = "https://s.example/q?key=Zx9kQ2mP&lang=en#top")",
         R"(SEARCH_URL = "https://s.example/q?key=••••••••&lang=••••••••#top")"},
        {R"(OPENAI_KEY = "abcdefghijklmnop")", R"(OPENAI_KEY = "••••••••mnop")"},
        {R"({"key": "k-1", "auth": "a-1", "credentials": "c-1", "password": "p-1", "secret": "s-1"})",
         R"({"key": "••••••••", "auth": "••••••••", "credentials": "••••••••", "password": "••••••••", "secret": "••••••••"})"},
        {"token = \"\"\"\nline-one-secret\ntail\"\"\"\nmodel = \"m\"",
         "token = \"\"\"\n••••••••ret\n••••••••\"\"\"\nmodel = \"m\""},
        {"prompt = '''first line of it\r\n  second'''\r\n", "prompt = '''••••••••f it\r\n  ••••••••'''\r\n"},
        {"\"apiKey\":\n  \"abcdefghijklmnopqrst\",\n\"model\": \"m\"",
         "\"apiKey\":\n  \"••••••••qrst\",\n\"model\": \"m\""},
        {R"(blob = "Zm9v+YmFy/YmF6PQ==ab12")", R"(blob = "••••••••ab12")"},
        {R"(experimental_bearer_token = "sk-abcdefgh12345678")", R"(experimental_bearer_token = "••••••••5678")"},
        {R"(http_headers = { "Authorization" = "Bearer abcdef0123456789" })",
         R"(http_headers = { "Authorization" = "••••••••6789" })"},
        {R"(note = "uses sk-live-0123456789abcd today")", R"(note = "uses ••••••••abcd today")"},
        {"password: hunter2-hunter2-hunter2", "password: ••••••••ter2"},
        {R"("ANTHROPIC_AUTH_TOKEN": "short")", R"("ANTHROPIC_AUTH_TOKEN": "••••••••")"},
        {R"(token = "令牌令牌令牌令牌令牌令牌")", R"(token = "••••••••牌令牌")"},
        {"x = \"0123456789abcdefghijklmnopqrstuvwxyz\"\r\n[t]", "x = \"••••••••wxyz\"\r\n[t]"},
        {"max_tokens = 4096\nmax_output_tokens = 8192", "max_tokens = 4096\nmax_output_tokens = 8192"},
        {R"(model = "gpt-5.1-codex-max-2025-11-20")", R"(model = "gpt-5.1-codex-max-2025-11-20")"},
        {R"(base_url = "https://relay.example.test/v1")", R"(base_url = "https://relay.example.test/v1")"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(mask_secrets(text), expected) << text;
    }
}

TEST(BackupText, StampsReadAsUtcTimes) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"0", "1970-01-01T00:00:00.000Z"},
        {"1734171234567890123", "2024-12-14T10:13:54.567Z"},
        {"951782400999999999", "2000-02-29T00:00:00.999Z"},
        {"18446744073709551615", "2554-07-21T23:34:33.709Z"},
    };
    for (const auto& [stamp, expected] : cases) {
        EXPECT_EQ(iso_utc_from_stamp(stamp), expected) << stamp;
    }
}

TEST_F(Backups, PreviewShowsBothSidesMasked) {
    const auto target = home() / ".codex" / "config.toml";
    ASSERT_TRUE(configure_tool(env(), "codex", "sk-first-0123456789", "m1"));
    ASSERT_TRUE(configure_tool(env(), "codex", "sk-second-0123456789", "m2"));
    const auto entry = listed("codex").at(0);
    auto preview = preview_backup(env(), entry.path);
    ASSERT_TRUE(preview) << preview.error().message;
    EXPECT_EQ(preview->target, platform::path_text(target));
    EXPECT_NE(preview->backup.find("\"••••••••6789\""), std::string::npos) << preview->backup;
    EXPECT_EQ(preview->backup.find("first"), std::string::npos);
    ASSERT_TRUE(preview->current);
    EXPECT_NE(preview->current->find("model = \"m2\""), std::string::npos);
    EXPECT_EQ(preview->current->find("second"), std::string::npos);

    fs::remove(target);
    preview = preview_backup(env(), entry.path);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->current, std::nullopt);
    EXPECT_EQ(preview->to_json()["current"], nullptr);
}

// Which lines change is decided on the real bytes: two files that differ only inside masked values
// preview as masked texts that read alike, with those lines marked as changed.
TEST_F(Backups, PreviewMarksChangesTheMasksHide) {
    const auto target = home() / ".codex" / "config.toml";
    const std::string original = "bearer_token = \"short-1\"\r\nmax_tokens = 4096\r\n";
    write_bytes(target, original);
    ASSERT_TRUE(configure_tool(env(), "codex", test_key, "m"));
    const auto backup = listed("codex").at(0).path;
    struct Case {
        std::string current;
        bool identical;
        std::vector<bool> backup_changed;
        std::vector<bool> current_changed;
    };
    const std::vector<Case> cases{
        {original, true, {false, false}, {false, false}},
        {"bearer_token = \"short-2\"\r\nmax_tokens = 4096\r\n", false, {true, false}, {true, false}},
        {"bearer_token = \"short-1\"\r\nmax_tokens = 8192\r\n", false, {false, true}, {false, true}},
        // Only the line ends differ: every line is the same, the bytes are not.
        {"bearer_token = \"short-1\"\nmax_tokens = 4096", false, {false, false}, {false, false}},
        {"# added\n" + original, false, {false, false}, {true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        write_bytes(target, c.current);
        auto preview = preview_backup(env(), backup);
        ASSERT_TRUE(preview) << preview.error().message;
        EXPECT_EQ(preview->backup.find("short"), std::string::npos);
        EXPECT_EQ(preview->identical, c.identical);
        EXPECT_EQ(preview->backup_changed, c.backup_changed);
        EXPECT_EQ(preview->current_changed, c.current_changed);
    }
    const auto json = preview_backup(env(), backup)->to_json();
    EXPECT_EQ(json["backupChanged"], Json::array({false, false}));
    EXPECT_EQ(json["currentChanged"], Json::array({true, false, false}));
    EXPECT_EQ(json["identical"], false);
    // The lines the dialog shows: the added comment goes, the masked lines stay as they are.
    ASSERT_EQ(json["lines"].size(), 3u);
    EXPECT_EQ(json["lines"][0], (Json{{"kind", "removed"}, {"text", "# added"}}));
    EXPECT_EQ(json["lines"][1]["kind"], "same");
    EXPECT_EQ(json["lines"][1]["text"].get<std::string>().find("short"), std::string::npos);
    // A token that differs only inside its mask reads the same on both sides, and says it changed.
    write_bytes(target, "bearer_token = \"short-2\"\r\nmax_tokens = 4096\r\n");
    const auto masked = preview_backup(env(), backup)->to_json()["lines"];
    ASSERT_EQ(masked.size(), 3u);
    EXPECT_EQ(masked[0]["kind"], "removed");
    EXPECT_EQ(masked[1]["kind"], "added");
    EXPECT_EQ(masked[0]["text"], masked[1]["text"]);
    EXPECT_EQ(masked[0]["hidden"], true);
    EXPECT_EQ(masked[1]["hidden"], true);
    EXPECT_EQ(masked[2], (Json{{"kind", "same"}, {"text", "max_tokens = 4096"}}));
}

RegistryValue sz(std::string_view ascii) {
    RegistryValue value{platform::reg_sz, {}};
    for (const char c : ascii) {
        value.data.push_back(static_cast<std::uint8_t>(c));
        value.data.push_back(0);
    }
    value.data.push_back(0);
    value.data.push_back(0);
    return value;
}

constexpr std::string_view policy_key = "SOFTWARE\\Policies\\Claude";

// Policy snapshots go back value by value: set where the snapshot had a value, deleted where it had
// none; the values of the moment are snapshotted first, and a failing step rolls back what was done.
TEST_F(Backups, PolicySnapshotsAreReappliedValueByValue) {
    MemoryRegistry registry;
    registry.put(RegistryRoot::current_user, policy_key, "unrelatedPolicy", sz("keep"));
    registry.put(RegistryRoot::current_user, policy_key, "inferenceProvider", sz("mine"));
    ASSERT_TRUE(configure_tool(env(&registry), "claude-desktop", "sk-first-0123456789", "m"));
    ASSERT_TRUE(configure_tool(env(&registry), "claude-desktop", "sk-second-0123456789", "m"));
    auto entries = list_backups(env(&registry), std::string("claude-desktop"));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].target, "HKCU\\SOFTWARE\\Policies\\Claude");

    auto preview = preview_backup(env(&registry), (*entries)[0].path);
    ASSERT_TRUE(preview) << preview.error().message;
    EXPECT_NE(preview->backup.find("inferenceGatewayApiKey = \"••••••••6789\""), std::string::npos) << preview->backup;
    EXPECT_NE(preview->current->find("inferenceGatewayBaseUrl = \"https://relay.example.test/v1\""), std::string::npos);

    // The oldest snapshot sets one value and deletes four; the second delete fails, and the two steps
    // before it are put back.
    registry.fail(MemoryRegistry::Call::delete_value, 2, MemoryRegistry::other_error(5));
    auto failed = restore_backup(env(&registry), (*entries)[1].path);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("恢复失败，已回滚：")) << failed.error().message;
    EXPECT_EQ(registry.get(RegistryRoot::current_user, policy_key, "inferenceGatewayApiKey"),
              sz("sk-second-0123456789"));
    EXPECT_EQ(registry.get(RegistryRoot::current_user, policy_key, "inferenceProvider"), sz("gateway"));
    EXPECT_EQ(registry.get(RegistryRoot::current_user, policy_key, "inferenceGatewayBaseUrl"),
              sz("https://relay.example.test/v1"));

    // The oldest snapshot: only inferenceProvider existed, as the user's own value.
    auto restored = restore_backup(env(&registry), (*entries)[1].path);
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(restored->changed_files, std::vector<std::string>{"HKCU\\SOFTWARE\\Policies\\Claude"});
    EXPECT_EQ(registry.value_names(RegistryRoot::current_user, policy_key),
              (std::vector<std::string>{"unrelatedPolicy", "inferenceProvider"}));
    EXPECT_EQ(registry.get(RegistryRoot::current_user, policy_key, "inferenceProvider"), sz("mine"));

    // The failed attempt snapshotted the values of its moment first; the restore after it found them
    // kept already (the rollback had put them back) and added none.
    entries = list_backups(env(&registry), std::string("claude-desktop"));
    ASSERT_EQ(entries->size(), 3u);
    const auto latest = nlohmann::json::parse(read_bytes(platform::path_from_text((*entries)[0].path)));
    EXPECT_EQ(latest["inferenceGatewayApiKey"]["type"], 1);

    // A snapshot that does not hold the five values is refused before anything is touched.
    write_bytes(backups("claude-desktop") / "registry.5.json", R"({"inferenceProvider": null})");
    auto invalid = restore_backup(env(&registry), platform::path_text(backups("claude-desktop") / "registry.5.json"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message, "策略备份文件内容无效，未进行恢复");
    EXPECT_EQ(list_backups(env(&registry), std::string("claude-desktop"))->size(), 4u);
}

// A policy restore that fails keeps the snapshot it was asked to put back, also in a full store.
TEST_F(Backups, APolicyRestoreThatFailsKeepsItsSnapshot) {
    MemoryRegistry registry;
    for (int i = 0; i < 31; ++i) {
        ASSERT_TRUE(configure_tool(env(&registry), "claude-desktop", "sk-policy-" + std::to_string(100 + i), "m"));
    }
    const auto before = list_backups(env(&registry), std::string("claude-desktop"));
    ASSERT_TRUE(before);
    ASSERT_EQ(before->size(), 31u);
    registry.fail(MemoryRegistry::Call::set_value, 1, MemoryRegistry::other_error(5));
    auto failed = restore_backup(env(&registry), (*before)[29].path);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("恢复失败，已回滚：")) << failed.error().message;
    for (const auto& entry : *before) {
        EXPECT_TRUE(fs::exists(platform::path_from_text(entry.path))) << entry.path;
    }
}

} // namespace
} // namespace kelvor::toolconfig::testing
